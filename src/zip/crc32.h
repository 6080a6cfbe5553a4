// CRC-32 with the polynomial ZIP and zlib use, over bytes in memory, for
// entry checksums. It computes the checksum only; comparing it with what an
// archive records is the caller's job.
#ifndef INKBINDER_ZIP_CRC32_H_
#define INKBINDER_ZIP_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace inkbinder::zip {

// CRC-32 of `n` bytes continued from `crc`; start with 0. Never fails.
uint32_t Crc32(uint32_t crc, const char* data, size_t n);

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_CRC32_H_
