#include "zip/stream_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/limits.h"
#include "zip/format.h"

namespace inkbinder::zip {
namespace {

class ZlibDeflate final : public StreamCompressor {
 public:
  explicit ZlibDeflate(int level) : level_(level) {}
  ~ZlibDeflate() override {
    if (initialised_) deflateEnd(&stream_);
  }

  Result<void> Write(const char* data, size_t n,
                     const CompressedSink& sink) override {
    if (auto ok = Start(); !ok) return ok;
    // avail_in is 32 bits wide: feed larger inputs in slices.
    while (n > 0) {
      size_t slice = std::min<size_t>(n, std::numeric_limits<uInt>::max());
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      stream_.avail_in = static_cast<uInt>(slice);
      if (auto ok = Pump(Z_NO_FLUSH, sink); !ok) return ok;
      data += slice;
      n -= slice;
    }
    return {};
  }

  Result<void> Close(const CompressedSink& sink) override {
    if (auto ok = Start(); !ok) return ok;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    auto ok = Pump(Z_FINISH, sink);
    // The next Write begins a new stream whatever happened here.
    open_ = false;
    return ok;
  }

 private:
  // Opens a stream if none is open; a closed one is reset for reuse.
  Result<void> Start() {
    if (open_) return {};
    if (!initialised_) {
      stream_ = {};
      if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8,
                       Z_DEFAULT_STRATEGY) != Z_OK) {
        return Fail(kErrDeflate);
      }
      initialised_ = true;
    } else if (deflateReset(&stream_) != Z_OK) {
      return Fail(kErrDeflate);
    }
    open_ = true;
    return {};
  }

  // Runs deflate until it has consumed all input (Z_NO_FLUSH) or written
  // the end of the stream (Z_FINISH), passing each full output chunk on.
  Result<void> Pump(int flush, const CompressedSink& sink) {
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      int rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) return Fail(kErrDeflate);
      size_t produced = out_.size() - stream_.avail_out;
      if (produced > 0) {
        if (auto ok = sink(out_.data(), produced); !ok) return ok;
      }
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
      } else if (stream_.avail_in == 0 && stream_.avail_out != 0) {
        return {};
      }
    }
  }

  int level_;
  bool initialised_ = false;
  bool open_ = false;
  z_stream stream_{};
  std::array<char, kDeflateOutChunk> out_;
};

}  // namespace

std::unique_ptr<StreamCompressor> NewStreamCompressor(int level) {
  return std::make_unique<ZlibDeflate>(level);
}

}  // namespace inkbinder::zip
