// The inflate-and-CRC stream over one entry's data, shared by streamed
// reads (Reader::OpenEntry) and whole reads (Reader::ReadWhole) so that
// both judge every entry alike. Internal to src/zip/; it does not find the
// data (the reader's directory and local headers do).
#ifndef INKBINDER_ZIP_ENTRY_STREAM_H_
#define INKBINDER_ZIP_ENTRY_STREAM_H_

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "zip/crc32.h"
#include "zip/format.h"
#include "zip/reader.h"
#include "zip/reader_io.h"

namespace inkbinder::zip {

// Decompresses (or copies) one entry's data from the byte range
// [pos, end) of the archive, checking size and CRC-32 when it ends. The
// compressed data is read from the file in chunks, or taken from memory
// when the caller has read all of it already.
class EntryStream : public EntryReader {
 public:
  EntryStream(int fd, std::string path, const Entry& entry, uint64_t pos)
      : fd_(fd),
        path_(std::move(path)),
        deflate_(entry.method == kMethodDeflate),
        start_(pos),
        pos_(pos),
        end_(pos + entry.compressed_size),
        expected_size_(entry.uncompressed_size),
        expected_crc_(entry.crc32) {}

  ~EntryStream() override {
    if (inflating_) inflateEnd(&zs_);
  }

  // Sets the stream up to read its compressed data from the file, or from
  // `compressed` when that holds all of it (a Deflate entry's only). Chunks
  // read from the file go into `input` when it is given, else into a
  // buffer of the stream's own.
  Result<void> Init(std::string_view compressed = {},
                    std::span<char> input = {}) {
    input_ = input;
    if (!deflate_) return {};
    std::memset(&zs_, 0, sizeof zs_);
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
      return Fail("flate: cannot allocate decompressor");
    }
    inflating_ = true;
    if (!compressed.empty()) {
      zs_.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
      zs_.avail_in = static_cast<uInt>(compressed.size());
      pos_ += compressed.size();
      stream_crc_ = Crc32(stream_crc_, compressed.data(), compressed.size());
    }
    return {};
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (failed_) return std::unexpected(*failed_);
    if (done_ || n == 0) return 0;
    n = std::min<size_t>(n, UINT_MAX);
    const uint64_t before = produced_;
    auto got = deflate_ ? Inflate(buf, n) : Copy(buf, n);
    if (got) return got;
    failed_ = got.error();
    // What this call produced before the error (the last chunk of an entry
    // whose CRC-32 turns out wrong, say) is handed over first.
    if (produced_ > before) return static_cast<size_t>(produced_ - before);
    return got;
  }

  std::optional<VerifiedStream> Verified() const override {
    // zlib hands back the input after the end of the stream unread.
    if (!done_ || !deflate_ || zs_.avail_in != 0 || pos_ != end_) {
      return std::nullopt;
    }
    return VerifiedStream{start_, end_ - start_, expected_crc_, expected_size_,
                          stream_crc_};
  }

 private:
  // Checks the totals once the data has ended.
  Result<size_t> Finish(size_t got) {
    if (produced_ < expected_size_) return Fail("unexpected EOF");
    if (crc_ != expected_crc_) return Fail(kErrChecksum);
    done_ = true;
    return got;
  }

  void Count(const char* buf, size_t n) {
    crc_ = Crc32(crc_, buf, n);
    produced_ += n;
  }

  Result<size_t> Copy(char* buf, size_t n) {
    const uint64_t left = expected_size_ - produced_;
    if (left == 0 || pos_ >= end_) {
      // Stored data longer than the recorded size runs into what follows.
      if (pos_ < end_) return FormatError();
      return Finish(0);
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({n, left, end_ - pos_}));
    auto got = PreadFull(fd_, path_, buf, want, pos_);
    if (!got) return got;
    if (*got == 0) return Fail("unexpected EOF");
    pos_ += *got;
    Count(buf, *got);
    return *got;
  }

  Result<size_t> Inflate(char* buf, size_t n) {
    for (;;) {
      if (zs_.avail_in == 0 && pos_ < end_) {
        if (input_.empty()) {
          in_.resize(kChunk);
          input_ = in_;
        }
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(input_.size(), end_ - pos_));
        auto got = PreadFull(fd_, path_, input_.data(), want, pos_);
        if (!got) return got;
        if (*got == 0) return Fail("unexpected EOF");
        pos_ += *got;
        stream_crc_ = Crc32(stream_crc_, input_.data(), *got);
        zs_.next_in = reinterpret_cast<Bytef*>(input_.data());
        zs_.avail_in = static_cast<uInt>(*got);
      }
      // Never produce more than the recorded size; once it is reached, one
      // spare byte tells whether the stream really ends there.
      const uint64_t left = expected_size_ - produced_;
      char spare;
      char* out = left > 0 ? buf : &spare;
      const size_t room =
          left > 0 ? static_cast<size_t>(std::min<uint64_t>(n, left)) : 1;
      zs_.next_out = reinterpret_cast<Bytef*>(out);
      zs_.avail_out = static_cast<uInt>(room);
      const int ret = inflate(&zs_, Z_NO_FLUSH);
      const size_t got = room - zs_.avail_out;
      if (left == 0 && got > 0) return FormatError();
      Count(out, got);
      switch (ret) {
        case Z_STREAM_END:
          return Finish(got);
        case Z_OK:
        case Z_BUF_ERROR:
          break;
        case Z_DATA_ERROR:
          return Fail("flate: corrupt input before offset " +
                      std::to_string(zs_.total_in));
        case Z_MEM_ERROR:
          return Fail("flate: out of memory");
        default:
          return Fail("flate: internal error");
      }
      if (got > 0) return got;
      if (zs_.avail_in == 0 && pos_ >= end_) return Fail("unexpected EOF");
    }
  }

  int fd_;
  std::string path_;
  bool deflate_;
  uint64_t start_;
  uint64_t pos_;
  uint64_t end_;
  uint64_t expected_size_;
  uint32_t expected_crc_;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  // Of the compressed bytes handed to zlib so far: all of the stream once
  // it is verified, since zlib must then have used every one of them.
  uint32_t stream_crc_ = 0;
  bool done_ = false;
  std::optional<Error> failed_;
  z_stream zs_;
  bool inflating_ = false;
  std::span<char> input_;  // where chunks of compressed data are read
  std::string in_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_ENTRY_STREAM_H_
