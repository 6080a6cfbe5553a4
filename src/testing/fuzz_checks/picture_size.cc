#include "cbz/picture_size.h"

#include <cstring>
#include <limits>

#include "testing/fuzz_checks.h"

namespace inkbinder::testing {
namespace {

std::string Show(const std::optional<cbz::PictureSize>& size) {
  if (!size) return "no size";
  return std::to_string(size->width) + "x" + std::to_string(size->height);
}

}  // namespace

std::string CheckPictureSize(std::string_view data) {
  const auto whole = cbz::ReadPictureSize(data);
  constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
  if (whole && (whole->width == 0 || whole->height == 0 ||
                whole->width > kMax || whole->height > kMax)) {
    return "size out of range: " + Show(whole);
  }
  // Read in short pieces, the reads counted: the same size, and no more
  // than a window at each marker a JPEG may step over.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    uint64_t reads = 0;
    const auto pieces =
        cbz::ReadPictureSize([&](uint64_t offset, char* buf, size_t n) {
          ++reads;
          if (offset >= data.size()) return size_t{0};
          const size_t got = std::min({n, piece, data.size() - offset});
          std::memcpy(buf, data.data() + offset, got);
          return got;
        });
    if (pieces != whole) {
      return "read in " + std::to_string(piece) +
             "-byte pieces: " + Show(pieces) + ", whole: " + Show(whole);
    }
    const uint64_t windows = cbz::kMaxJpegMarkers + 8;
    if (reads > windows * (4096 / piece + 1)) {
      return std::to_string(reads) + " reads in " + std::to_string(piece) +
             "-byte pieces";
    }
  }
  // What follows a header does not change what it says.
  if (whole) {
    std::string longer(data);
    longer += std::string(100, '\xff');
    if (const auto after = cbz::ReadPictureSize(longer); after != whole) {
      return "bytes after the header change its size: " + Show(after) +
             " against " + Show(whole);
    }
  }
  return "";
}

}  // namespace inkbinder::testing
