// The reader's own file access: little-endian fields of the archive's
// records and positioned reads of the archive file, where a read that
// comes up short means the archive is damaged. Internal to src/zip/; it
// does no buffering and knows no record layout.
#ifndef INKBINDER_ZIP_READER_IO_H_
#define INKBINDER_ZIP_READER_IO_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/limits.h"
#include "zip/format.h"

namespace inkbinder::zip {

inline uint16_t Get16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t Get32(const char* p) {
  return static_cast<uint32_t>(Get16(p)) |
         (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

inline uint64_t Get64(const char* p) {
  return static_cast<uint64_t>(Get32(p)) |
         (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

inline std::unexpected<Error> FormatError() { return Fail(kErrFormat); }

// pread(2) retried on EINTR and on short reads; returns the number of bytes
// read, fewer than `n` only at the end of the file.
Result<size_t> PreadFull(int fd, const std::string& path, char* buf, size_t n,
                         uint64_t offset);

// Reads exactly `n` bytes at `offset`. Fails with the file's read error,
// or with "zip: not a valid zip file" when the file ends first: there the
// archive is damaged, not short of a count as inkbinder::ReadAt allows.
Result<void> ReadExactlyAt(int fd, const std::string& path, char* buf, size_t n,
                           uint64_t offset);

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_READER_IO_H_
