#include "base/buffer.h"

#include <gtest/gtest.h>

namespace inkbinder {
namespace {

TEST(ResizeForOverwriteTest, GivesExactlyTheSizeAndKeepsThePrefix) {
  std::string s = "prefix";
  // Growing past the capacity, shrinking, and growing within the capacity,
  // below and beyond the size from which buffers get huge pages.
  for (size_t n : {size_t{595382}, size_t{300}, size_t{1000}, size_t{741336},
                   size_t{6}, size_t{0}, size_t{20}, kHugePageSize - 1,
                   kHugePageSize, size_t{5} << 20, size_t{7}}) {
    const std::string before = s;
    ResizeForOverwrite(s, n);
    ASSERT_EQ(s.size(), n);
    EXPECT_EQ(s.substr(0, std::min(n, before.size())),
              before.substr(0, std::min(n, before.size())));
    s.replace(0, std::min<size_t>(n, 6),
              std::string("prefix", std::min<size_t>(n, 6)));
  }
}

// A buffer grown to a huge page or more spans whole huge pages (with the
// string's terminating NUL), so that its aligned middle can be backed by
// them.
TEST(ResizeForOverwriteTest, LargeBuffersSpanWholeHugePages) {
  for (size_t n : {kHugePageSize, kHugePageSize + 1, size_t{5} << 20}) {
    std::string s;
    ResizeForOverwrite(s, n);
    EXPECT_GE(s.capacity(), n);
    EXPECT_EQ((s.capacity() + 1) % kHugePageSize, 0u) << n;
  }
}

TEST(ResizeForOverwriteTest, KeepsTheCapacityWhenShrinking) {
  std::string s;
  ResizeForOverwrite(s, 1 << 20);
  const size_t capacity = s.capacity();
  ResizeForOverwrite(s, 10);
  EXPECT_EQ(s.capacity(), capacity);
  ResizeForOverwrite(s, 1 << 19);
  EXPECT_EQ(s.capacity(), capacity);
}

}  // namespace
}  // namespace inkbinder
