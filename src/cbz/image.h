// Page images in the CBZ: each page file is streamed into its own entry,
// named by its position in reading order ("01.jpg", "02.png", ...) with
// the page file's own extension. Image formats are not looked at.
#ifndef INKBINDER_CBZ_IMAGE_H_
#define INKBINDER_CBZ_IMAGE_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "zip/writer.h"

namespace inkbinder::cbz {

// The number of decimal digits of `n` (1 for 0).
int getNumberOfNumbers(size_t n);

// The entry name of page `index` (from 0) of `count` pages at `path`: the
// number index + 1 zero-padded to getNumberOfNumbers(count) digits, then the
// extension of `path`.
std::string PageEntryName(size_t index, size_t count, const std::string& path);

// Copies the file `src` into a new entry `filename`. Fails with the open or
// read error of `src` or the writer's error.
Result<void> copyFile(const std::string& src, const std::string& filename,
                      zip::Writer& writer);

// Writes every page in order and returns the entry names. Fails with the
// first page's error, or "No images found in the epub." for no pages.
Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_IMAGE_H_
