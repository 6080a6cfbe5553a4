/*
 * Pins the exact usage text, the name taken from the running executable, and how an input path
 * becomes a default output name. The three tests share no state and call one function each. The
 * usage text is compared byte for byte, so a changed tab or line break fails too.
 */
#include "usage.h"

#include <gtest/gtest.h>

namespace inkbinder {
namespace {

TEST(UsageTest, ProgramUsageText) {
  // The name passed in must turn up four times: in the first line and in the three examples.
  EXPECT_EQ(ProgramUsage("conv"),
            "Usage: conv [options] <input.epub>\n"
            "\n"
            "Convert EPUB file to CBZ format\n"
            "\n"
            "Arguments:\n"
            "  input.epub\t\t\tPath to the input EPUB file\n"
            "\n"
            "Options:\n"
            "  -o, --output <file>\t\tOutput CBZ file path\n"
            "  -s, --series <name>\t\tCustom series name in CBZ metadata\n"
            "  -h, --help\t\t\tShow this help message\n"
            "\n"
            "Examples:\n"
            "  conv book.epub -o converted_book.cbz -s Book\n"
            "  conv book.epub --series Book\n"
            "  conv book.epub --output converted.cbz\n");
}

TEST(UsageTest, ProgramNameIsTheRunningExecutable) {
  // The test binary itself is the running executable here.
  EXPECT_EQ(ProgramName(), "inkbinder_tests");
}

TEST(UsageTest, DefaultOutputName) {
  // Only the last dot of the base name starts the extension, so "a.b.epub" keeps "a.b", and
  // "vol1", having none, simply gains ".cbz".
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {"book.epub", "book.cbz"},
      {"books/vol1.epub", "vol1.cbz"},
      {"/abs/path/vol1.epub", "vol1.cbz"},
      {"vol1", "vol1.cbz"},
      {"a.b.epub", "a.b.cbz"},
      {"book.EPUB", "book.cbz"},
      {"book.cbz", "book.cbz"},
      {"v1.0/book", "book.cbz"},  // a dot in a directory is no extension
      {"book.", "book.cbz"},
      {"dir/", "dir.cbz"},  // trailing slashes are not the name
      {"dir.epub//", "dir.cbz"},
      {".epub", ".cbz"},  // the whole name is the extension
      {"books/.hidden.epub", ".hidden.cbz"},
      {"my book (1).epub", "my book (1).cbz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultOutputName(c.input), c.want) << c.input;
  }
}

}  // namespace
}  // namespace inkbinder
