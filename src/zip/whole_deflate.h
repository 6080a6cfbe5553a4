// Whole-buffer raw Deflate (RFC 1951) compression with libdeflate, for
// pages small enough to hold in memory at once; larger ones go through the
// zlib StreamCompressor (stream_deflate.h). No decompression: the reader
// inflates with zlib alone. Each object serves one thread at a time; separate
// objects may work in parallel.
#ifndef INKBINDER_ZIP_WHOLE_DEFLATE_H_
#define INKBINDER_ZIP_WHOLE_DEFLATE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

struct libdeflate_compressor;

namespace inkbinder::zip {

// Compresses whole buffers at one level, reusing its tables between calls;
// the tables are made by the first call, so one never used costs nothing.
class BufferCompressor {
 public:
  explicit BufferCompressor(int level);
  ~BufferCompressor();
  BufferCompressor(const BufferCompressor&) = delete;
  BufferCompressor& operator=(const BufferCompressor&) = delete;

  // Replaces the content of `out` with one complete raw Deflate stream of
  // `data`. Fails with "zip: deflate failed" when the compressor could not
  // be set up.
  Result<void> Compress(std::string_view data, std::string& out);
  // The same into `out`, which holds at least Bound(data.size()) bytes;
  // returns the stream's size.
  Result<size_t> Compress(std::string_view data, std::span<char> out);
  // The most bytes the stream of `size` bytes can take (the size itself
  // when the compressor cannot be set up).
  size_t Bound(size_t size);

 private:
  // Sets up the compressor on first use; false when it cannot be.
  bool Make();

  int level_;
  bool made_ = false;
  libdeflate_compressor* compressor_ = nullptr;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_WHOLE_DEFLATE_H_
