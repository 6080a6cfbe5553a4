// The page list: the spine in reading order turned into image paths, taking
// image items directly and the first image reference of each XHTML page's
// markup. Unusable spine entries are skipped without a message. With every
// picture (--all-pages), each page's markup gives all the pictures it
// shows, and the declared cover may come first.
#ifndef INKBINDER_PAGES_H_
#define INKBINDER_PAGES_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/excerpt.h"
#include "base/limits.h"
#include "cbz/image.h"
#include "epub/package.h"

namespace inkbinder {

// The image reference of the XHTML page at `path`, exactly as written in the
// file (NUL bytes included). Only as much of the page is read as the match
// needs, once, through a buffer of `buffer_size` bytes. Fails with the
// open or read error, "No image in this file", or, for a reference longer
// than kMaxImageReference, with what opening such a name gives:
// "open DIR/REFERENCE: file name too long" (ENAMETOOLONG), DIR being the
// page's directory and the path cut as AppendExcerpt says.
Result<std::string> getImage(const std::string& path,
                             size_t buffer_size = kPageBufferSize);

// The image reference that the page-scan expression selects in `text`, or
// nothing. getImage applies it to the page's bytes.
std::optional<std::string> FindImageReference(std::string_view text);

// The ordered page image paths for `package`, whose document lies in
// `rootdir`, inside the extraction directory `epubDir`. Each manifest item
// is resolved and each XHTML page scanned with getImage once, however often
// the spine lists it; each mention still gives a page, at the cost of a
// number. Cannot fail.
cbz::Pages PageList(const epub::Package& package, const std::string& rootdir,
                    const std::string& epubDir);

// The same with `scan` in place of getImage (tests count its calls).
using PageScan = std::function<Result<std::string>(const std::string& path)>;
cbz::Pages PageList(const epub::Package& package, const std::string& rootdir,
                    const std::string& epubDir, const PageScan& scan);

// What the page list of every picture needs besides the book.
struct PictureListOptions {
  // Called with each file's path before it is first read or looked at;
  // false stops the list there, its last page failing with
  // cbz::kErrUnpackingFailedFirst.
  std::function<bool(const std::string& path)> wait_for = nullptr;
  // Shows the user a line (given without its line feed): a reference that
  // is skipped.
  std::function<void(const std::string& line)> note = nullptr;
  // What those lines may quote of the book, shared with the run's other
  // lines; null gives the list one of kMaxQuotedBytes of its own.
  QuoteAllowance* allowance = nullptr;
  // Pages are read through a buffer of this size.
  size_t buffer_size = kPageBufferSize;
};

// The page list with every picture the spine shows, in reading order: an
// image item with a raster type is a page; an XHTML, HTML or SVG item gives
// every picture its markup shows (epub/pictures.h), each once per item, an
// SVG item that shows none being a page itself. References are URLs
// (epub/url.h): one that cannot be in the book (another scheme, or out of
// its root) is skipped with the line "skipped REFERENCE: not in the book
// (DOCUMENT)", once per item, while the allowance lasts; the references
// skipped after it are counted in one last line, "skipped N more
// references not in the book". A data: URL's picture is decoded into a
// piece of one file without a name in `epubDir` (data_pictures.h), its
// entry named with its type's extension; one whose body does not decode,
// or decodes to no bytes, shows nothing. The picture the package declares
// as its cover comes first when no page shows it, provided that some page
// shows a picture and the book holds it.
// A spine document that cannot be opened or read and a reference too long
// to be a name end the list with a last page that fails with that error
// (Pages::LastPageError), after the pages before it. Fails only when the
// file of data: pictures cannot be made or written: "open EPUBDIR: reason"
// or "write EPUBDIR: reason".
Result<cbz::Pages> PictureList(const epub::Package& package,
                               const std::string& rootdir,
                               const std::string& epubDir,
                               const PictureListOptions& options = {});

}  // namespace inkbinder

#endif  // INKBINDER_PAGES_H_
