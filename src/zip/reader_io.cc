/*
 * Positioned reads that leave the descriptor's own file offset alone, in two layers: one repeats
 * pread until the range is filled, the other turns a short count into a format error.
 */
#include "zip/reader_io.h"

#include <errno.h>
#include <unistd.h>

#include "base/file.h"

namespace inkbinder::zip {

Result<size_t> PreadFull(int fd, const std::string& path, char* buf, size_t n,
                         uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t got =
        ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", path, errno));
    }
    // End of file: the short count goes back, and the caller judges it.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

Result<void> ReadExactlyAt(int fd, const std::string& path, char* buf, size_t n,
                           uint64_t offset) {
  auto got = PreadFull(fd, path, buf, n, offset);
  if (!got) return std::unexpected(got.error());
  if (*got != n) return FormatError();
  return {};
}

}  // namespace inkbinder::zip
