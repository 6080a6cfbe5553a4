// The page list: the spine in reading order turned into image paths, taking
// image items directly and the first image reference of each XHTML page's
// markup. Unusable spine entries are skipped without a message.
#ifndef INKBINDER_PAGES_H_
#define INKBINDER_PAGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "epub/package.h"

namespace inkbinder {

// The image reference of the XHTML page at `path`, exactly as written in the
// file. Fails with the read error or "No image in this file".
Result<std::string> getImage(const std::string& path);

// The image reference that the page-scan expression selects in `text`, or
// nothing. getImage applies it to the page's bytes.
std::optional<std::string> FindImageReference(std::string_view text);

// The ordered page image paths for `package`, whose document lies in
// `rootdir`, inside the extraction directory `epubDir`. Cannot fail.
std::vector<std::string> PageList(const epub::Package& package,
                                  const std::string& rootdir,
                                  const std::string& epubDir);

}  // namespace inkbinder

#endif  // INKBINDER_PAGES_H_
