#include "zip/whole_deflate.h"

#include <libdeflate.h>

#include "base/buffer.h"
#include "zip/format.h"

namespace inkbinder::zip {

BufferCompressor::BufferCompressor(int level) : level_(level) {}

BufferCompressor::~BufferCompressor() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

bool BufferCompressor::Make() {
  if (!made_) {
    compressor_ = libdeflate_alloc_compressor(level_);
    made_ = true;
  }
  return compressor_ != nullptr;
}

size_t BufferCompressor::Bound(size_t size) {
  if (!Make()) return size;
  return libdeflate_deflate_compress_bound(compressor_, size);
}

Result<size_t> BufferCompressor::Compress(std::string_view data,
                                          std::span<char> out) {
  if (!Make()) return Fail(kErrDeflate);
  const size_t n = libdeflate_deflate_compress(
      compressor_, data.data(), data.size(), out.data(), out.size());
  if (n == 0) return Fail(kErrDeflate);
  return n;
}

Result<void> BufferCompressor::Compress(std::string_view data,
                                        std::string& out) {
  if (!Make()) return Fail(kErrDeflate);
  const size_t bound =
      libdeflate_deflate_compress_bound(compressor_, data.size());
  // Every byte of the bound is overwritten or cut off, so none is cleared,
  // and the old content is not copied when the buffer grows.
  Result<void> result;
  out.clear();
  if (bound > out.capacity() && bound >= kHugePageSize) {
    GrowForHugePages(out, bound);
  }
  out.resize_and_overwrite(bound, [&](char* buf, size_t) -> size_t {
    const size_t n = libdeflate_deflate_compress(compressor_, data.data(),
                                                 data.size(), buf, bound);
    if (n == 0) result = Fail(kErrDeflate);
    return n;
  });
  return result;
}

}  // namespace inkbinder::zip
