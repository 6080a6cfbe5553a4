// Whole-buffer raw Deflate (RFC 1951) with libdeflate, for entries small
// enough to hold in memory at once; larger ones go through the streaming
// Compressor (compressor.h) and EntryReader (reader.h). Each object serves
// one thread at a time; separate objects may work in parallel.
#ifndef INKBINDER_ZIP_DEFLATE_H_
#define INKBINDER_ZIP_DEFLATE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace inkbinder::zip {

// Compresses whole buffers at one level, reusing its tables between calls.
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

 private:
  libdeflate_compressor* compressor_;
};

// Decompresses whole buffers whose decompressed size is known in advance.
class BufferDecompressor {
 public:
  BufferDecompressor();
  ~BufferDecompressor();
  BufferDecompressor(const BufferDecompressor&) = delete;
  BufferDecompressor& operator=(const BufferDecompressor&) = delete;

  // Decompresses the raw Deflate stream at the start of `in` into `out`,
  // which it fills exactly. Returns false, with `out` in an unspecified
  // state, when the stream is damaged, needs more input than `in` holds,
  // or ends before or after out.size() bytes; bytes after the stream's end
  // are ignored. It tells nothing about why: a caller that reports errors
  // decompresses such data again with the streaming reader.
  bool Decompress(std::string_view in, std::string& out);

 private:
  libdeflate_decompressor* decompressor_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_DEFLATE_H_
