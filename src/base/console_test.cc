#include "base/console.h"

#include <gtest/gtest.h>

namespace inkbinder {
namespace {

TEST(OneLineTest, KeepsMessagesOnOneLine) {
  EXPECT_EQ(OneLine("zip: checksum error"), "zip: checksum error");
  EXPECT_EQ(OneLine("open /e/a\nb.jpg: no such file or directory"),
            "open /e/a\\nb.jpg: no such file or directory");
  EXPECT_EQ(OneLine("x\r\ny\tz"), "x\\r\\ny\tz");
}

}  // namespace
}  // namespace inkbinder
