/*
 * Runs MarkDoublePages on small books given as lists of page sizes and compares the resulting
 * flags, one per page in order.
 */
#include "cbz/page_facts.h"

#include <gtest/gtest.h>

#include <vector>

namespace inkbinder::cbz {
namespace {

// Pages by width and height; double pages marked by MarkDoublePages.
std::vector<bool> DoublePages(const std::vector<PictureSize>& sizes) {
  std::vector<PageFacts> facts;
  // Each flag starts out true, so an expected false proves that the function cleared it.
  for (const PictureSize& size : sizes) facts.push_back({100, size, true});
  MarkDoublePages(facts);
  std::vector<bool> marked;
  for (const PageFacts& f : facts) marked.push_back(f.double_page);
  return marked;
}

TEST(MarkDoublePagesTest, LandscapePagesOfAPortraitBook) {
  using B = std::vector<bool>;
  // The height-to-width ratios are 1.33 for portrait, 0.5 for landscape and 1 for square. Two
  // squares and a landscape have the median 1, which is not above 1, so nothing is marked. Were
  // the three unknown pages counted as 0, the median of that case would fall to 0.5 and its spread
  // would be missed.
  const PictureSize portrait{600, 800}, landscape{1600, 800};
  const PictureSize square{700, 700}, unknown{};
  const struct {
    const char* what;
    std::vector<PictureSize> sizes;
    B want;
  } cases[] = {
      {"a spread among portrait pages",
       {portrait, landscape, portrait},
       B{false, true, false}},
      {"a landscape book has none",
       {landscape, landscape, portrait},
       B{false, false, false}},
      {"square pages are no spreads, and make no portrait book",
       {square, landscape, square},
       B{false, false, false}},
      {"pages of unknown size count for nothing",
       {unknown, unknown, unknown, portrait, landscape, portrait},
       B{false, false, false, false, true, false}},
      {"no size known at all", {unknown, unknown}, B{false, false}},
      {"no page", {}, B{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoublePages(c.sizes), c.want) << c.what;
  }
}

}  // namespace
}  // namespace inkbinder::cbz
