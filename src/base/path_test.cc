#include "base/path.h"

#include <gtest/gtest.h>

namespace inkbinder::path {
namespace {

TEST(PathTest, Clean) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"../a", "../a"},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/b/../../..", ".."},
      {"a/", "a"},
      {"./", "."},
      {"a/b/c/../../d", "a/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(PathTest, Join) {
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"/tmp/x", "/etc/passwd"}), "/tmp/x/etc/passwd");
  EXPECT_EQ(Join({"/tmp/x", "../y"}), "/tmp/y");
  EXPECT_EQ(Join({"", "a/"}), "a");
  EXPECT_EQ(Join({"dir", "META-INF", "container.xml"}),
            "dir/META-INF/container.xml");
}

TEST(PathTest, DirBaseExt) {
  const struct {
    const char* in;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"", ".", ".", ""},
      {"a", ".", "a", ""},
      {"a/b.jpg", "a", "b.jpg", ".jpg"},
      {"/a", "/", "a", ""},
      {"a/b/", "a/b", "b", ""},
      {"///", "/", "/", ""},
      {"a.b/c", "a.b", "c", ""},
      {"x/a.b.EPUB", "x", "a.b.EPUB", ".EPUB"},
      {".hidden", ".", ".hidden", ".hidden"},
      {"a//b//c.png", "a/b", "c.png", ".png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
}

TEST(PathTest, IsInside) {
  EXPECT_TRUE(IsInside("/tmp/e", "/tmp/e"));
  EXPECT_TRUE(IsInside("/tmp/e/a/../b", "/tmp/e"));
  EXPECT_TRUE(IsInside("/tmp/e/", "/tmp/e"));
  EXPECT_FALSE(IsInside("/tmp/epub2", "/tmp/e"));
  EXPECT_FALSE(IsInside("/tmp/e/../f", "/tmp/e"));
  EXPECT_FALSE(IsInside("/tmp", "/tmp/e"));
  EXPECT_TRUE(IsInside("/x", "/"));
  EXPECT_TRUE(IsInside("a/b", "a"));
  EXPECT_FALSE(IsInside("../a", "."));
  EXPECT_TRUE(IsInside("a/b", "."));
  EXPECT_TRUE(IsInside("..a", "."));
  EXPECT_FALSE(IsInside("/a", "."));
  EXPECT_FALSE(IsInside("a/../..", "."));
}

}  // namespace
}  // namespace inkbinder::path
