/*
 * Marks spreads in two passes: the first finds the median height-to-width ratio, the second sets
 * every flag anew, whatever it held before.
 */
#include "cbz/page_facts.h"

#include <algorithm>

namespace inkbinder::cbz {

void MarkDoublePages(std::vector<PageFacts>& facts) {
  std::vector<double> ratios;
  for (const PageFacts& f : facts) {
    // Leaves out unknown sizes, which would divide by zero.
    if (f.size.width > 0) {
      ratios.push_back(static_cast<double>(f.size.height) / f.size.width);
    }
  }
  bool portrait = false;
  if (!ratios.empty()) {
    // An even count takes the upper middle: 0.5 and 1.33 give 1.33, a portrait book.
    auto middle = ratios.begin() + ratios.size() / 2;
    std::nth_element(ratios.begin(), middle, ratios.end());
    portrait = *middle > 1;
  }
  for (PageFacts& f : facts) {
    f.double_page = portrait && f.size.width > f.size.height;
  }
}

}  // namespace inkbinder::cbz
