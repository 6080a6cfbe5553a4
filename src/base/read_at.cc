/*
 * Reads bytes at a given offset: one function makes a single read, the next repeats it until the
 * count is met, and the last gives that loop a string to fill.
 */
#include "base/read_at.h"

#include <errno.h>
#include <unistd.h>

#include "base/buffer.h"

namespace inkbinder {

Result<size_t> ReadAt(const File& file, char* buf, size_t n, uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(file.fd(), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) {
      return std::unexpected(SystemError("read", file.path(), errno));
    }
  }
}

Result<void> ReadExactlyAt(const File& file, char* buf, size_t n,
                           uint64_t offset) {
  for (size_t done = 0; done < n;) {
    auto got = ReadAt(file, buf + done, n - done, offset + done);
    if (!got) return std::unexpected(got.error());
    // Zero bytes would leave `done` where it is, so without this the loop would never end.
    if (*got == 0) return Fail("unexpected EOF");
    done += *got;
  }
  return {};
}

Result<std::string> ReadRange(const File& file, uint64_t offset, size_t n) {
  std::string out;
  ResizeForOverwrite(out, n);
  if (auto read = ReadExactlyAt(file, out.data(), n, offset); !read) {
    return std::unexpected(read.error());
  }
  return out;
}

}  // namespace inkbinder
