/*
 * Builds picture headers byte by byte and checks the size read from them, or that none is read.
 * The Big and Little helpers supply the two byte orders, the format builders lay out fields with
 * them, and the JPEG cases chain segments after kSoi. The first test reads its cases both from
 * memory and through a callback that returns at most 3 bytes, so both overloads must agree. The
 * second counts the bytes its callback hands out.
 */
#include "cbz/picture_size.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace inkbinder::cbz {
namespace {

// The casts keep the low 8 bits of each part: 640 is 0x0280 and gives 02 80.
std::string Big16(uint32_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Big32(uint32_t v) { return Big16(v >> 16) + Big16(v & 0xffff); }
std::string Little16(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string Little24(uint32_t v) {
  return Little16(v & 0xffff) + static_cast<char>(v >> 16);
}
std::string Little32(uint32_t v) {
  return Little16(v & 0xffff) + Little16(v >> 16);
}

std::string Png(uint32_t width, uint32_t height) {
  // The IHDR length 13 is the two 4-byte sides and the 5 bytes after them. Those contain zero
  // bytes, so their length is given explicitly; a plain literal would end at the first zero.
  return std::string("\x89PNG\r\n\x1a\n", 8) + Big32(13) + "IHDR" +
         Big32(width) + Big32(height) + std::string("\x08\x02\0\0\0", 5);
}

std::string Gif(uint32_t width, uint32_t height) {
  return "GIF89a" + Little16(width) + Little16(height) + std::string(3, '\0');
}

// `dib` is written as the header size and also picks the layout: 12 gives 2-byte sides, any other
// value 4-byte ones, even a size the reader refuses.
std::string Bmp(uint32_t dib, uint32_t width, uint32_t height) {
  std::string out = "BM" + std::string(12, '\0') + Little32(dib);
  if (dib == 12) return out + Little16(width) + Little16(height) + "\1\0\x18\0";
  return out + Little32(width) + Little32(height) + std::string(24, '\0');
}

std::string Riff(std::string_view chunk, const std::string& data) {
  // The RIFF size counts what follows it: "WEBP", the chunk type and the chunk size, 4 bytes each,
  // then the data.
  return "RIFF" + Little32(static_cast<uint32_t>(12 + data.size())) + "WEBP" +
         std::string(chunk) + Little32(static_cast<uint32_t>(data.size())) +
         data;
}
std::string Vp8(uint32_t width, uint32_t height) {
  return Riff("VP8 ", std::string("\x10\x02\0\x9d\x01\x2a", 6) +
                          Little16(width) + Little16(height));
}
std::string Vp8l(uint32_t width, uint32_t height) {
  // The shift binds tighter than the |, so the height lands above the 14 width bits: 16384 by 3
  // packs as 16383 | 2 << 14, or 0xbfff.
  return Riff("VP8L", "\x2f" + Little32((width - 1) | (height - 1) << 14));
}
std::string Vp8x(uint32_t width, uint32_t height) {
  return Riff("VP8X", std::string(4, '\0') + Little24(width - 1) +
                          Little24(height - 1));
}

// A JPEG segment: marker and payload, its length counting itself.
std::string Segment(uint8_t marker, const std::string& payload) {
  // The 2 added is the length field itself, so an empty payload gives length 2, the smallest the
  // reader accepts. A payload over 65533 bytes would not fit the field.
  return std::string{'\xff', static_cast<char>(marker)} +
         Big16(static_cast<uint32_t>(payload.size() + 2)) + payload;
}
std::string Frame(uint8_t marker, uint32_t width, uint32_t height) {
  // Height comes before width here, the reverse of the parameters. The payload is 9 bytes, so the
  // length is 11, above the reader's minimum of 8.
  return Segment(marker, "\x08" + Big16(height) + Big16(width) +
                             std::string("\x01\x01\x11\x00", 4));
}
constexpr char kSoi[] = "\xff\xd8";

struct Case {
  const char* name;
  std::string data;
  std::optional<PictureSize> want;
};

TEST(ReadPictureSizeTest, EachFormatAndWhatItsHeaderCannotTell) {
  const std::string app0 =
      Segment(0xe0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  const std::string exif = Segment(0xe1, "Exif" + std::string(60000, 'x'));
  std::string many_segments = kSoi;
  for (int i = 0; i < 100; ++i) many_segments += Segment(0xe2, "ICC");
  many_segments += Frame(0xc0, 7, 9);
  // Each empty segment uses up one step of the reader's loop, so the bound is reached before the
  // frame is looked at.
  std::string past_bound = kSoi;
  for (size_t i = 0; i < kMaxJpegMarkers; ++i) past_bound += Segment(0xfe, "");
  past_bound += Frame(0xc0, 7, 9);

  // Cut inputs end inside a field: the PNG keeps 2 of its 4 height bytes, and the JPEG frame keeps
  // its height but loses its width. The height of -600 is stored as its unsigned bit pattern and
  // must come back as 600. In the lossy WebP case 0xc000 and 0x4000 set bits above the 14 that
  // hold a side, which the mask drops.
  const std::vector<Case> cases = {
      {"png", Png(640, 480), PictureSize{640, 480}},
      {"png, largest width", Png(0x7fffffff, 1), PictureSize{0x7fffffff, 1}},
      {"png, width past int32", Png(0x80000000, 1), std::nullopt},
      {"png, zero height", Png(10, 0), std::nullopt},
      {"png, first chunk not IHDR",
       std::string("\x89PNG\r\n\x1a\n", 8) + Big32(13) + "IDAT" + Big32(1) +
           Big32(1),
       std::nullopt},
      {"png, cut in the height", Png(640, 480).substr(0, 22), std::nullopt},
      {"gif87a", "GIF87a" + Little16(320) + Little16(200),
       PictureSize{320, 200}},
      {"gif89a", Gif(65535, 1), PictureSize{65535, 1}},
      {"gif, zero width", Gif(0, 5), std::nullopt},
      {"gif, cut", Gif(10, 10).substr(0, 9), std::nullopt},
      {"bmp, info header", Bmp(40, 800, 600), PictureSize{800, 600}},
      {"bmp, top-down rows", Bmp(124, 800, static_cast<uint32_t>(-600)),
       PictureSize{800, 600}},
      {"bmp, os/2 core header", Bmp(12, 30, 20), PictureSize{30, 20}},
      {"bmp, negative width", Bmp(40, static_cast<uint32_t>(-8), 8),
       std::nullopt},
      {"bmp, height INT32_MIN", Bmp(40, 8, 0x80000000), std::nullopt},
      {"bmp, unknown header size", Bmp(8, 8, 8), std::nullopt},
      {"webp lossy", Vp8(1024, 768), PictureSize{1024, 768}},
      {"webp lossy, scale bits ignored", Vp8(0xc000 | 100, 0x4000 | 50),
       PictureSize{100, 50}},
      {"webp lossy, not a key frame",
       Riff("VP8 ", std::string("\x11\x02\0\x9d\x01\x2a", 6) + Little16(8) +
                        Little16(8)),
       std::nullopt},
      {"webp lossy, bad start code",
       Riff("VP8 ", std::string("\x10\x02\0\x9d\x01\x2b", 6) + Little16(8) +
                        Little16(8)),
       std::nullopt},
      {"webp lossless", Vp8l(16384, 3), PictureSize{16384, 3}},
      {"webp lossless, bad signature", Riff("VP8L", "\x2e" + Little32(0)),
       std::nullopt},
      {"webp extended", Vp8x(1 << 24, 2), PictureSize{1 << 24, 2}},
      {"webp, other chunk", Riff("ALPH", "abcdefgh"), std::nullopt},
      {"riff that is not webp",
       "RIFF" + Little32(4) + "WAVE" + std::string(20, '\0'), std::nullopt},
      {"jpeg baseline", kSoi + app0 + Frame(0xc0, 1200, 1800),
       PictureSize{1200, 1800}},
      {"jpeg progressive after a 60 KB exif", kSoi + exif + Frame(0xc2, 5, 6),
       PictureSize{5, 6}},
      {"jpeg, tables and fill bytes before the frame",
       kSoi + Segment(0xdb, std::string(65, '\0')) + "\xff\xff\xff" +
           Segment(0xc4, "huffman") + Frame(0xc1, 3, 4),
       PictureSize{3, 4}},
      {"jpeg, 100 segments", many_segments, PictureSize{7, 9}},
      {"jpeg, frame past the marker bound", past_bound, std::nullopt},
      {"jpeg, height given later (DNL)", kSoi + Frame(0xc0, 10, 0),
       std::nullopt},
      {"jpeg, scan before any frame",
       kSoi + Segment(0xda, "scan") + Frame(0xc0, 1, 1), std::nullopt},
      {"jpeg, segment length lies past the end",
       kSoi + std::string("\xff\xe1\xff\xff", 4) + "short", std::nullopt},
      {"jpeg, length below two", kSoi + std::string("\xff\xe0\x00\x01", 4),
       std::nullopt},
      {"jpeg, garbage where a marker should be",
       kSoi + std::string("\x00\xe0", 2) + Frame(0xc0, 1, 1), std::nullopt},
      {"jpeg, frame cut short", kSoi + Frame(0xc0, 600, 400).substr(0, 7),
       std::nullopt},
      {"jpeg, frame length too small",
       kSoi + std::string("\xff\xc0\x00\x04\x08\x01", 6) + Big16(1) + Big16(1),
       std::nullopt},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10'/>",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadPictureSize(c.data), c.want) << c.name;
    // Read through the callback in pieces of at most 3 bytes, as a short
    // read of a file gives them.
    const std::string& data = c.data;
    // The 8-byte PNG signature takes three such reads, so a reader that took a short read for the
    // end of the picture would fail here.
    EXPECT_EQ(
        ReadPictureSize([&](uint64_t offset, char* buf, size_t n) {
          // Returning 0 signals the end, and the test also keeps the subtraction below from
          // wrapping around.
          if (offset >= data.size()) return size_t{0};
          const size_t got = std::min({n, size_t{3}, data.size() - offset});
          std::memcpy(buf, data.data() + offset, got);
          return got;
        }),
        c.want)
        << c.name << ", read in pieces";
  }
}

TEST(ReadPictureSizeTest, SkipsSegmentsWithoutReadingThem) {
  // A JPEG whose frame follows a segment of 60 KB: only the windows at
  // segment starts are read.
  const std::string data =
      kSoi + Segment(0xe1, std::string(60000, 'x')) + Frame(0xc0, 2, 3);
  uint64_t read = 0;
  EXPECT_EQ(ReadPictureSize([&](uint64_t offset, char* buf, size_t n) {
              if (offset >= data.size()) return size_t{0};
              const size_t got = std::min(n, data.size() - offset);
              std::memcpy(buf, data.data() + offset, got);
              read += got;
              return got;
            }),
            (PictureSize{2, 3}));
  // The frame starts at 2 + 60004 = 60006 in 60019 bytes. Reading through the long segment would
  // count nearly all of them, well over the limit of 12288.
  EXPECT_LT(read, 3 * 4096u);
}

}  // namespace
}  // namespace inkbinder::cbz
