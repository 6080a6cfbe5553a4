// The page list and the names of the pages in the CBZ: each page file held
// once with the pages as numbers of those files, and each page's entry named
// by its position in reading order ("01.jpg", "02.png", ...) with the page
// file's own extension. Nothing here opens a file.
#ifndef INKBINDER_CBZ_PAGE_NAMES_H_
#define INKBINDER_CBZ_PAGE_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace inkbinder::cbz {

// The page list: each page file once, and the pages in reading order as
// numbers of those files, so that a file listed many times is held once.
struct Pages {
  std::vector<std::string> Paths;  // each page file once, by first mention
  std::vector<uint32_t> Order;     // one per page: its file in Paths
  // Set when the last page is known not to open, with the error opening it
  // gives; its path is then empty.
  std::optional<Error> LastPageError;

  size_t size() const { return Order.size(); }
  bool empty() const { return Order.empty(); }
  // The file of page `i`.
  const std::string& operator[](size_t i) const { return Paths[Order[i]]; }
  // Every page's file in reading order.
  std::vector<std::string> List() const;
  // The pages `paths` lists, equal paths sharing one number.
  static Pages Of(const std::vector<std::string>& paths);
};

// The number of decimal digits of `n` (1 for 0).
int getNumberOfNumbers(size_t n);

// The entry name of page `index` (from 0) of `count` pages at `path`: the
// number index + 1 zero-padded to getNumberOfNumbers(count) digits, then the
// extension of `path`.
std::string PageEntryName(size_t index, size_t count, const std::string& path);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_PAGE_NAMES_H_
