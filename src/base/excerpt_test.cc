#include "base/excerpt.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace inkbinder {
namespace {

TEST(ExcerptTest, LongTextIsCutAtACharacterAndMarked) {
  const std::string a4096(4096, 'a');
  const std::string e = "\xc3\xa9";              // é, two bytes
  const std::string smile = "\xf0\x9f\x98\x80";  // four bytes
  const struct {
    const char* what;
    std::string text;
    size_t limit;
    std::string want;
    uint64_t length = 0;  // of the whole text, when `text` is its head
  } cases[] = {
      {"short", "abc", 5, "abc"},
      {"as long as the limit", "abcde", 5, "abcde"},
      {"one byte more", "abcdef", 5, "abcde\u2026 (6 bytes)"},
      {"empty", "", 0, ""},
      {"nothing may be shown", "ab", 0, "\u2026 (2 bytes)"},
      {"a two-byte character across the cut", "abcd" + e, 5,
       "abcd\u2026 (6 bytes)"},
      {"a two-byte character up to the cut", "abc" + e + "x", 5,
       "abc" + e + "\u2026 (6 bytes)"},
      {"a four-byte character across the cut", "ab" + smile, 5,
       "ab\u2026 (6 bytes)"},
      {"a four-byte character whose last byte is cut off", "a" + smile + "b", 4,
       "a\u2026 (6 bytes)"},
      // Bytes that are no UTF-8 count as their escapes, "\x80".
      {"stray continuation bytes", "a\x80\x80\x80\x80\x80", 9,
       "a\x80\x80\u2026 (6 bytes)"},
      {"a control byte counts as its escape", "ab\x1b[2J", 5,
       "ab\u2026 (6 bytes)"},
      {"a C1 control counts as its two escapes", "a\xc2\x9bxyz", 9,
       "a\xc2\x9b\u2026 (6 bytes)"},
      {"a C1 control across the cut", "a\xc2\x9bxyz", 8, "a\u2026 (6 bytes)"},
      {"known by its head", "abcdef", 5, "abcde\u2026 (67108864 bytes)",
       1 << 26},
      // Printed on one line, a line end takes two bytes ("\n", "\r").
      {"line ends count as printed", "a\nb\rc", 5, "a\nb\u2026 (5 bytes)"},
      {"short, but not once printed", "\n\n\n", 5, "\n\n\u2026 (3 bytes)"},
      {"4 KiB by default", a4096, kMaxQuotedBytes, a4096},
      {"4 KiB and one by default", a4096 + "b", kMaxQuotedBytes,
       a4096 + "\u2026 (4097 bytes)"},
  };
  for (const auto& c : cases) {
    const Excerpt text(c.text, c.length != 0 ? c.length : c.text.size());
    EXPECT_EQ(ExcerptText(text, c.limit), c.want) << c.what;
    std::string out = "open ";
    AppendExcerpt(&out, text, c.limit);
    EXPECT_EQ(out, "open " + c.want) << c.what;
  }
  EXPECT_EQ(ExcerptText(a4096 + "b"), a4096 + "\u2026 (4097 bytes)");
}

TEST(ExcerptTest, TwoTextsShareTheLimit) {
  const struct {
    uint64_t first, second;
    size_t want_first, want_second;
  } cases[] = {
      {1, 2, 1, 2},
      {4000, 96, 4000, 96},
      {4000, 97, 3999, 97},
      {10, 1 << 20, 10, 4086},
      {1 << 20, 2048, 2048, 2048},
      {3000, 3000, 2048, 2048},
      {1 << 20, 1 << 20, 2048, 2048},
  };
  for (const auto& c : cases) {
    const auto [first, second] = SplitExcerptLimit(c.first, c.second);
    EXPECT_EQ(first, c.want_first) << c.first << " and " << c.second;
    EXPECT_EQ(second, c.want_second) << c.first << " and " << c.second;
  }
}

// `s` written `n` times.
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Escaped bytes count as printed: two for "\n", four for "\x01".
TEST(ExcerptTest, QuotedExcerptEscapesAndCutsAsPrinted) {
  const std::string a4096(4096, 'a');
  const std::string e = "\xc3\xa9";  // é, two bytes
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"1.1", "\"1.1\""},
      {"", "\"\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f\0", 4), "\"\\x01\\x1f\\x7f\\x00\""},
      {"caf" + e + " \xff", "\"caf" + e + " \\xff\""},
      {"\xc2\x85", "\"\\xc2\\x85\""},
      {a4096, "\"" + a4096 + "\""},
      {a4096 + "b", "\"" + a4096 + "\"\u2026 (4097 bytes)"},
      {Repeat("\n", 3000),
       "\"" + Repeat("\\n", 2048) + "\"\u2026 (3000 bytes)"},
      {Repeat("\x01", 2000),
       "\"" + Repeat("\\x01", 1024) + "\"\u2026 (2000 bytes)"},
      // A character across the cut is left out whole.
      {"\"x" + Repeat(e, 2100),
       "\"\\\"x" + Repeat(e, 2046) + "\"\u2026 (4202 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuotedExcerpt(c.text), c.want) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace inkbinder
