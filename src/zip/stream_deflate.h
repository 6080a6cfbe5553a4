// Streaming raw Deflate compression (RFC 1951, no zlib or gzip wrapper) with
// zlib: StreamCompressor is the interface the archive writer feeds, and
// NewStreamCompressor backs it with zlib. Whole-buffer compression with
// libdeflate is in whole_deflate.h, CRC-32 in crc32.h; no decompression here.
#ifndef INKBINDER_ZIP_STREAM_DEFLATE_H_
#define INKBINDER_ZIP_STREAM_DEFLATE_H_

#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"

namespace inkbinder::zip {

// Receives compressed bytes as they are produced; its error stops the
// compression and is passed back unchanged.
using CompressedSink = std::function<Result<void>(const char* data, size_t n)>;

// One raw Deflate stream at a time: Write any number of times, then Close;
// after Close the compressor starts a fresh stream on the next Write.
class StreamCompressor {
 public:
  virtual ~StreamCompressor() = default;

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
std::unique_ptr<StreamCompressor> NewStreamCompressor(int level);

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_STREAM_DEFLATE_H_
