/*
 * Checks the digit count and the entry names built on it, through tables of inputs and expected
 * results.
 */
#include "cbz/page_names.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace inkbinder::cbz {
namespace {

TEST(GetNumberOfNumbersTest, CountsDecimalDigits) {
  // Pairs such as 9 and 10 or 999 and 1000 lie on either side of a power of ten, where the count
  // changes.
  const std::pair<size_t, int> cases[] = {{0, 1},   {1, 1},    {9, 1},
                                          {10, 2},  {99, 2},   {100, 3},
                                          {999, 3}, {1000, 4}, {123456, 6}};
  for (auto [n, digits] : cases) {
    EXPECT_EQ(getNumberOfNumbers(n), digits) << n;
  }
}

TEST(PageEntryNameTest, PadsToTheCountAndKeepsTheExtension) {
  struct Case {
    size_t index, count;
    std::string path, want;
  };
  // An index of count - 1 gives the largest number, which fills the width exactly: index 99 of 100
  // gives "100", with no padding.
  const Case cases[] = {
      {0, 9, "OEBPS/i/p1.jpg", "1.jpg"},   {8, 9, "OEBPS/i/p9.jpg", "9.jpg"},
      {0, 10, "p.jpeg", "01.jpeg"},        {9, 10, "img/P.JPG", "10.JPG"},
      {0, 100, "a.png", "001.png"},        {99, 100, "a.png", "100.png"},
      {11, 12, "images/page", "12"},   // no extension
      {0, 12, "images.d/page", "01"},  // dot only in a directory
      {0, 12, "a.tar.gz", "01.gz"},    // last dot only
      {0, 12, "img/.hidden", "01.hidden"}, {0, 12, "img/page.", "01."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageEntryName(c.index, c.count, c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace inkbinder::cbz
