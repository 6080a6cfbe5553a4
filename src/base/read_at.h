// Reads at a given offset of an open file (pread), leaving its position
// alone, so that one descriptor can be read forwards and read back. Nothing
// here buffers or keeps bytes beyond what the caller asks for.
#ifndef INKBINDER_BASE_READ_AT_H_
#define INKBINDER_BASE_READ_AT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/file.h"

namespace inkbinder {

// Reads up to `n` bytes at `offset` into `buf`, retrying on EINTR; 0 means
// the file ends there. Fails with "read PATH: reason".
Result<size_t> ReadAt(const File& file, char* buf, size_t n, uint64_t offset);

// Reads exactly `n` bytes at `offset` into `buf`. Fails with "read PATH:
// reason", or "unexpected EOF" when the file ends first.
Result<void> ReadExactlyAt(const File& file, char* buf, size_t n,
                           uint64_t offset);

// Exactly the `n` bytes at `offset`, whatever they hold (NUL bytes
// included). Fails as ReadExactlyAt.
Result<std::string> ReadRange(const File& file, uint64_t offset, size_t n);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_READ_AT_H_
