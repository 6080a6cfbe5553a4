/*
 * Checks the character ranges, the three escaping modes and the step size of the single-character
 * escaper. The tables run one input through each mode, so differences between the modes show side
 * by side. Non-ASCII input and output are spelled as byte escapes, which keeps malformed UTF-8
 * expressible.
 */
#include "xml/chars.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace inkbinder::xml {
namespace {

TEST(IsXmlCharTest, AllowedRangesAndTheirBorders) {
  // Each range is probed on both sides of its ends, for instance 0xD7FF allowed and 0xD800
  // refused.
  const struct {
    char32_t rune;
    bool allowed;
  } cases[] = {
      {0x00, false},   {0x08, false},    {0x09, true},      {0x0A, true},
      {0x0B, false},   {0x0C, false},    {0x0D, true},      {0x1F, false},
      {0x20, true},    {0xD7FF, true},   {0xD800, false},   {0xDFFF, false},
      {0xE000, true},  {0xFFFD, true},   {0xFFFE, false},   {0xFFFF, false},
      {0x10000, true}, {0x10FFFF, true}, {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsXmlChar(c.rune), c.allowed)
        << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(AppendEscapedTest, EachEscapingWritesItsOwnReferences) {
  const struct {
    // A std::string, not a C string, lets a row contain a NUL byte when its length is given.
    std::string in;
    std::string token_text;
    std::string token_attribute;
    std::string any_text;
  } cases[] = {
      {"a&b", "a&amp;b", "a&amp;b", "a&amp;b"},
      {"<x>", "&lt;x&gt;", "&lt;x&gt;", "&lt;x&gt;"},
      {"\"'", "\"'", "&quot;'", "&#34;&#39;"},
      {"\t\n\r ", "\t\n&#13; ", "\t\n&#13; ", "&#x9;&#xA;&#xD; "},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      // Bytes that are not UTF-8, and characters XML does not allow, are
      // copied when writing tokens back and replaced otherwise.
      {"\xff", "\xff", "\xff", "\xef\xbf\xbd"},
      {"\xe6\x97", "\xe6\x97", "\xe6\x97", "\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("\x01\0", 2), std::string("\x01\0", 2),
       std::string("\x01\0", 2), "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xef\xbf\xbe", "\xef\xbf\xbe", "\xef\xbf\xbe", "\xef\xbf\xbd"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    const std::pair<Escaping, const std::string*> wants[] = {
        {Escaping::kTokenText, &c.token_text},
        {Escaping::kTokenAttribute, &c.token_attribute},
        {Escaping::kAnyText, &c.any_text},
    };
    for (const auto& [escaping, want] : wants) {
      // Starting with text in the output shows that escaping appends and leaves earlier content
      // alone.
      std::string out = "kept:";
      AppendEscaped(out, c.in, escaping);
      EXPECT_EQ(out, "kept:" + *want) << static_cast<int>(escaping);
    }
  }
}

TEST(AppendEscapedCharTest, TakesOneCharacterAtATime) {
  // "&amp" takes 1 byte because an ampersand is escaped whatever follows it. The cut-off sequence
  // E6 97 also gives up only its first byte, leaving 97 for the next call, and ED A0 80 is refused
  // at its first byte because it would encode the surrogate D800.
  const struct {
    std::string in;
    size_t taken;
    std::string out;
  } cases[] = {
      {"&amp", 1, "&amp;"},
      {"\xf0\x9f\x98\x80z", 4, "\xf0\x9f\x98\x80"},
      {"\xe6\x97z", 1, "\xef\xbf\xbd"},
      {"\xed\xa0\x80", 1, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::string out;
    EXPECT_EQ(AppendEscapedChar(out, c.in, Escaping::kAnyText), c.taken);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace inkbinder::xml
