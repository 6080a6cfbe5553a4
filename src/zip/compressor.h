// Raw Deflate compression (RFC 1951, no zlib or gzip wrapper) and CRC-32 for
// ZIP entries. Compressor is the streaming interface the archive writer
// feeds; NewDeflateCompressor backs it with zlib. Whole-buffer compression is
// in deflate.h; no decompression here.
#ifndef INKBINDER_ZIP_COMPRESSOR_H_
#define INKBINDER_ZIP_COMPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace inkbinder::zip {

// Receives compressed bytes as they are produced; its error stops the
// compression and is passed back unchanged.
using CompressedSink = std::function<Result<void>(const char* data, size_t n)>;

// One raw Deflate stream at a time: Write any number of times, then Close;
// after Close the compressor starts a fresh stream on the next Write.
class Compressor {
 public:
  virtual ~Compressor() = default;

  // Compresses `n` bytes, handing whatever output is ready to `sink`.
  // Fails with the sink's error, or "zip: deflate failed" when the
  // compressor itself breaks.
  virtual Result<void> Write(const char* data, size_t n,
                             const CompressedSink& sink) = 0;

  // Ends the stream, handing the remaining output (at least the final
  // block) to `sink`. Fails like Write.
  virtual Result<void> Close(const CompressedSink& sink) = 0;
};

// A zlib raw Deflate compressor at `level` (0-9), window 2^15, memLevel 8,
// default strategy.
std::unique_ptr<Compressor> NewDeflateCompressor(int level);

// CRC-32 (the ZIP/zlib polynomial) of `n` bytes continued from `crc`;
// start with 0.
uint32_t Crc32(uint32_t crc, const char* data, size_t n);

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_COMPRESSOR_H_
