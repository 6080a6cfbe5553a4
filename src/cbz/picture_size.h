// A picture's width and height in pixels, read from the header of a JPEG,
// PNG, GIF, WebP or BMP file. Nothing else of the picture is decoded: a
// header is trusted only as far as its own layout, and a size of zero, one
// that does not fit a signed 32-bit number or a header cut short gives none.
#ifndef INKBINDER_CBZ_PICTURE_SIZE_H_
#define INKBINDER_CBZ_PICTURE_SIZE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/limits.h"

namespace inkbinder::cbz {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const PictureSize&) const = default;
};

// Copies up to `n` bytes at `offset` of the picture into `buf` and returns
// how many it copied: 0 at the end of the picture or on a read error; a
// shorter read is followed by another.
using ReadPictureBytes =
    std::function<size_t(uint64_t offset, char* buf, size_t n)>;

// The size the picture's header states, or nothing when the format is none
// of the above or its header cannot tell. A JPEG's segments are skipped by
// their lengths, so only a few bytes of each are read.
std::optional<PictureSize> ReadPictureSize(const ReadPictureBytes& read);
// The same for a picture held in memory.
std::optional<PictureSize> ReadPictureSize(std::string_view data);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_PICTURE_SIZE_H_
