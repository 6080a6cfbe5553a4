// The pictures a page's markup shows, read leniently as a reader's HTML
// parser would (html/markup.h): `img`, SVG `image`, `object`, `embed` and
// `input type="image"` references in document order, outside `head`.
// Malformed markup never fails: what can be read is read. It resolves no
// reference and opens no picture.
#ifndef INKBINDER_EPUB_PICTURES_H_
#define INKBINDER_EPUB_PICTURES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/limits.h"
#include "html/markup.h"

namespace inkbinder::epub {

// The element a reference comes from.
enum class PictureElement { kImg, kImage, kObject, kEmbed, kInput };

// One reference to a picture, as the markup gives it.
struct PictureReference {
  PictureElement element;
  // The value with its character references decoded: all of it, or its
  // first kMaxKeptReference bytes.
  std::string value;
  uint64_t length = 0;  // of the whole decoded value
  uint64_t hash = 0;    // of the whole decoded value (64-bit FNV-1a)
  // The element's "type" attribute (object, embed), cut at kMaxKeptType.
  std::string type;
  // Where the value's text lies in the document, as written (between its
  // quotes), so that a long one can be read again (ReadReferenceBack).
  uint64_t raw_offset = 0;
  uint64_t raw_length = 0;
  html::Encoding encoding = html::Encoding::kUtf8;

  bool whole() const { return value.size() == length; }
};

// Called for each reference in document order; returns whether the element
// shows a picture, which for an `object` hides its fallback content.
using PictureVisitor = std::function<bool(const PictureReference&)>;

// Reads the document in `doc` and calls `visit` for each reference shown
// outside `head`. Never fails.
void ReadPictures(std::string_view doc, const PictureVisitor& visit);

// The same for the document in `file` (known as its path), read once
// through a buffer of `buffer_size` bytes. Fails with the read error.
Result<void> ReadPictures(const File& file, const PictureVisitor& visit,
                          size_t buffer_size = kPageBufferSize);

// Hands `sink` the whole decoded value of `reference`, in pieces, reading
// it again from `doc` (or `file`). Fails with the read error or the sink's.
using ReferenceSink = std::function<Result<void>(std::string_view piece)>;
Result<void> ReadReferenceBack(std::string_view doc,
                               const PictureReference& reference,
                               const ReferenceSink& sink);
Result<void> ReadReferenceBack(const File& file,
                               const PictureReference& reference,
                               const ReferenceSink& sink);

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_PICTURES_H_
