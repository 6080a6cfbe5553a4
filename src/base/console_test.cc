#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

namespace inkbinder {
namespace {

using namespace std::string_literals;

// What a terminal would act on is written as escapes; text is unchanged.
TEST(ConsoleLineTest, EscapesWhatATerminalWouldActOn) {
  const struct {
    const char* what;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "zip: checksum error", "zip: checksum error"},
      {"line ends", "open /e/a\nb.jpg\r: no such file or directory",
       "open /e/a\\nb.jpg\\r: no such file or directory"},
      {"tab and NUL", "x\ty\0z"s, "x\\x09y\\x00z"},
      {"escape sequence and bell", "\x1b]0;T\x07\x1b[31mRED",
       "\\x1b]0;T\\x07\\x1b[31mRED"},
      {"delete", "a\x7f", "a\\x7f"},
      {"C1 controls",
       "a\xc2\x9b"
       "31m\xc2\x80\xc2\x9f",
       "a\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f"},
      {"characters around the C1 range", "\xc2\xa0\xc3\xa9\xe2\x80\xa6",
       "\xc2\xa0\xc3\xa9\xe2\x80\xa6"},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"bytes that are no UTF-8", "a\xff\xc3(\x80", "a\\xff\\xc3(\\x80"},
      {"a character cut short", "\xe2\x80", "\\xe2\\x80"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a backslash stays", "a\\x1b", "a\\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleLine(c.text), c.want) << c.what;
    size_t width = 0;
    for (std::string_view rest = c.text; !rest.empty();) {
      const ShownUnit unit = ConsoleUnit(rest);
      width += unit.width;
      rest.remove_prefix(unit.size);
    }
    EXPECT_EQ(width, c.want.size()) << c.what << ": widths as printed";
  }
}

}  // namespace
}  // namespace inkbinder
