#include "cbz/picture_size.h"

#include <array>
#include <cstring>
#include <limits>

#include "base/limits.h"

namespace inkbinder::cbz {
namespace {

// PNG: the 8-byte signature, then the IHDR chunk: length (4), type "IHDR"
// (4), width (4, big-endian), height (4, big-endian).
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr uint64_t kPngChunkType = 12;
constexpr uint64_t kPngWidth = 16;
constexpr uint64_t kPngHeight = 20;

// GIF: "GIF87a" or "GIF89a", then the logical screen width (2,
// little-endian) and height (2, little-endian).
constexpr uint64_t kGifWidth = 6;
constexpr uint64_t kGifHeight = 8;

// BMP: "BM", the file header (14 bytes in all), then the DIB header: its
// size (4, little-endian) at 14; a 12-byte OS/2 header holds width and
// height as 2 bytes each at 18 and 20, any later one as signed 4-byte
// numbers at 18 and 22 (a negative height: rows stored top down).
constexpr uint64_t kBmpDibSize = 14;
constexpr uint64_t kBmpWidth = 18;
constexpr uint32_t kBmpCoreHeaderSize = 12;
constexpr uint64_t kBmpCoreHeight = 20;
constexpr uint64_t kBmpInfoHeight = 22;
constexpr uint32_t kBmpMinInfoHeaderSize = 16;

// WebP: "RIFF", size (4), "WEBP", then the first chunk's type at 12 and its
// data at 20.
//   "VP8 ": frame tag (3, bit 0 clear on a key frame), start code 9D 01 2A,
//           width and height (2 each, little-endian, low 14 bits);
//   "VP8L": signature 0x2F, then width - 1 and height - 1 as 14 bits each,
//           least significant bits first;
//   "VP8X": flags (4), canvas width - 1 and height - 1 (3 bytes each,
//           little-endian).
constexpr uint64_t kWebpFormat = 8;
constexpr uint64_t kWebpChunkType = 12;
constexpr uint64_t kWebpData = 20;
constexpr std::string_view kVp8StartCode = "\x9d\x01\x2a";
constexpr uint8_t kVp8LosslessSignature = 0x2f;
constexpr uint32_t kVp8DimensionMask = 0x3fff;

// JPEG: SOI (FF D8), then segments: FF, a marker byte, and for all but the
// markers below a big-endian length counting itself. A frame header (SOF)
// holds precision (1), height (2), width (2) after its length; a height
// of 0 is only given later, in a DNL segment, and gives no size here.
constexpr uint8_t kJpegMarkerStart = 0xff;
constexpr uint8_t kJpegSoi = 0xd8;
constexpr uint8_t kJpegEoi = 0xd9;
constexpr uint8_t kJpegSos = 0xda;
constexpr uint8_t kJpegTem = 0x01;
constexpr uint8_t kJpegRst0 = 0xd0;
constexpr uint8_t kJpegRst7 = 0xd7;
constexpr uint64_t kJpegFrameHeight = 5;  // from the marker's FF
constexpr uint64_t kJpegFrameWidth = 7;
constexpr uint32_t kJpegMinFrameLength = 8;

// The picture's bytes, read a window at a time.
class Bytes {
 public:
  explicit Bytes(const ReadPictureBytes& read) : read_(read) {}

  // Copies the `n` bytes at `offset` into `out`; false when the picture
  // ends first.
  bool Get(uint64_t offset, size_t n, uint8_t* out) {
    if (n > kPictureHeaderWindow) return false;
    if (offset < start_ || offset + n > start_ + size_) {
      start_ = offset;
      size_ = 0;
      // A short read is followed by more until the window is full or the
      // picture ends.
      while (size_ < kPictureHeaderWindow) {
        const size_t got = read_(
            offset + size_, reinterpret_cast<char*>(window_.data()) + size_,
            kPictureHeaderWindow - size_);
        if (got == 0 || got > kPictureHeaderWindow - size_) break;
        size_ += got;
      }
      if (n > size_) return false;
    }
    std::memcpy(out, window_.data() + (offset - start_), n);
    return true;
  }
  bool Matches(uint64_t offset, std::string_view want) {
    std::array<uint8_t, 16> got;
    return want.size() <= got.size() && Get(offset, want.size(), got.data()) &&
           std::memcmp(got.data(), want.data(), want.size()) == 0;
  }
  std::optional<uint32_t> Big(uint64_t offset, size_t n) {
    std::array<uint8_t, 4> b;
    if (n > b.size() || !Get(offset, n, b.data())) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
  }
  std::optional<uint32_t> Little(uint64_t offset, size_t n) {
    std::array<uint8_t, 4> b;
    if (n > b.size() || !Get(offset, n, b.data())) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | b[i];
    return v;
  }

 private:
  const ReadPictureBytes& read_;
  std::array<uint8_t, kPictureHeaderWindow> window_;
  uint64_t start_ = 0;
  size_t size_ = 0;
};

// A size, when both sides are positive and fit a signed 32-bit number.
std::optional<PictureSize> Sized(std::optional<uint32_t> width,
                                 std::optional<uint32_t> height) {
  constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
  if (!width || !height || *width == 0 || *height == 0 || *width > kMax ||
      *height > kMax) {
    return std::nullopt;
  }
  return PictureSize{*width, *height};
}

std::optional<PictureSize> Png(Bytes& b) {
  if (!b.Matches(kPngChunkType, "IHDR")) return std::nullopt;
  return Sized(b.Big(kPngWidth, 4), b.Big(kPngHeight, 4));
}

std::optional<PictureSize> Gif(Bytes& b) {
  return Sized(b.Little(kGifWidth, 2), b.Little(kGifHeight, 2));
}

std::optional<PictureSize> Bmp(Bytes& b) {
  auto dib = b.Little(kBmpDibSize, 4);
  if (!dib) return std::nullopt;
  if (*dib == kBmpCoreHeaderSize) {
    return Sized(b.Little(kBmpWidth, 2), b.Little(kBmpCoreHeight, 2));
  }
  if (*dib < kBmpMinInfoHeaderSize) return std::nullopt;
  auto width = b.Little(kBmpWidth, 4);
  auto height = b.Little(kBmpInfoHeight, 4);
  if (!width || !height) return std::nullopt;
  if (static_cast<int32_t>(*width) <= 0) return std::nullopt;
  // A top-down picture: its height negated (INT32_MIN has no positive).
  const auto rows = static_cast<int32_t>(*height);
  if (rows == std::numeric_limits<int32_t>::min()) return std::nullopt;
  return Sized(width, static_cast<uint32_t>(rows < 0 ? -rows : rows));
}

std::optional<PictureSize> Webp(Bytes& b) {
  if (!b.Matches(kWebpFormat, "WEBP")) return std::nullopt;
  if (b.Matches(kWebpChunkType, "VP8 ")) {
    auto tag = b.Little(kWebpData, 1);
    if (!tag || (*tag & 1) != 0 || !b.Matches(kWebpData + 3, kVp8StartCode)) {
      return std::nullopt;
    }
    auto width = b.Little(kWebpData + 6, 2);
    auto height = b.Little(kWebpData + 8, 2);
    if (!width || !height) return std::nullopt;
    return Sized(*width & kVp8DimensionMask, *height & kVp8DimensionMask);
  }
  if (b.Matches(kWebpChunkType, "VP8L")) {
    auto signature = b.Little(kWebpData, 1);
    auto bits = b.Little(kWebpData + 1, 4);
    if (!signature || *signature != kVp8LosslessSignature || !bits) {
      return std::nullopt;
    }
    return Sized((*bits & kVp8DimensionMask) + 1,
                 ((*bits >> 14) & kVp8DimensionMask) + 1);
  }
  if (b.Matches(kWebpChunkType, "VP8X")) {
    auto width = b.Little(kWebpData + 4, 3);
    auto height = b.Little(kWebpData + 7, 3);
    if (!width || !height) return std::nullopt;
    return Sized(*width + 1, *height + 1);
  }
  return std::nullopt;
}

bool IsJpegFrame(uint8_t marker) {
  // C0-CF, but DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
         marker != 0xcc;
}

std::optional<PictureSize> Jpeg(Bytes& b) {
  uint64_t at = 2;  // after SOI
  for (size_t step = 0; step < kMaxJpegMarkers; ++step) {
    auto start = b.Big(at, 1);
    auto marker = b.Big(at + 1, 1);
    if (!start || !marker || *start != kJpegMarkerStart) return std::nullopt;
    if (*marker == kJpegMarkerStart) {  // a fill byte
      ++at;
      continue;
    }
    if (*marker == kJpegEoi || *marker == kJpegSos || *marker == kJpegSoi) {
      return std::nullopt;
    }
    if (*marker == kJpegTem || (*marker >= kJpegRst0 && *marker <= kJpegRst7)) {
      at += 2;
      continue;
    }
    auto length = b.Big(at + 2, 2);
    if (!length || *length < 2) return std::nullopt;
    if (IsJpegFrame(static_cast<uint8_t>(*marker))) {
      if (*length < kJpegMinFrameLength) return std::nullopt;
      return Sized(b.Big(at + kJpegFrameWidth, 2),
                   b.Big(at + kJpegFrameHeight, 2));
    }
    at += 2 + *length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> ReadPictureSize(const ReadPictureBytes& read) {
  Bytes b(read);
  if (b.Matches(0, kPngSignature)) return Png(b);
  if (b.Matches(0, "GIF87a") || b.Matches(0, "GIF89a")) return Gif(b);
  if (b.Matches(0, "RIFF")) return Webp(b);
  if (b.Matches(0, "\xff\xd8")) return Jpeg(b);
  if (b.Matches(0, "BM")) return Bmp(b);
  return std::nullopt;
}

std::optional<PictureSize> ReadPictureSize(std::string_view data) {
  return ReadPictureSize([data](uint64_t offset, char* buf, size_t n) {
    if (offset >= data.size()) return size_t{0};
    const std::string_view part = data.substr(offset, n);
    std::memcpy(buf, part.data(), part.size());
    return part.size();
  });
}

}  // namespace inkbinder::cbz
