#include "zip/crc32.h"

#include <libdeflate.h>

namespace inkbinder::zip {

uint32_t Crc32(uint32_t crc, const char* data, size_t n) {
  // libdeflate's CRC-32 folds with carry-less multiplication where the CPU
  // has it, several times faster than zlib's tables.
  return libdeflate_crc32(crc, data, n);
}

}  // namespace inkbinder::zip
