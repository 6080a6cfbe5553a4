/*
 * Checks the decoder, the encoder and the lead byte lengths against fixed tables. The first test
 * decodes each case and encodes the valid ones back to the same bytes; the second walks ranges
 * that together cover all 256 lead bytes.
 */
#include "base/utf8.h"

#include <string>

#include "gtest/gtest.h"

namespace inkbinder::utf8 {
namespace {

TEST(Utf8Test, DecodesValidAndRejectsInvalidSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
    bool valid;
  };
  // The valid cases of two bytes and more sit at the ends of a length's range or beside the
  // surrogates (0xD7FF, 0xE000). Invalid ones expect size 1, however long their lead says they
  // are.
  const Case cases[] = {
      {"a", 'a', 1, true},
      {std::string(1, '\0'), 0, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbf", 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", kReplacement, 1, false},              // lone continuation
      {"\xc0\x80", kReplacement, 1, false},          // overlong
      {"\xc1\xbf", kReplacement, 1, false},          // overlong
      {"\xe0\x9f\xbf", kReplacement, 1, false},      // overlong
      {"\xed\xa0\x80", kReplacement, 1, false},      // surrogate
      {"\xf0\x8f\xbf\xbf", kReplacement, 1, false},  // overlong
      {"\xf4\x90\x80\x80", kReplacement, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kReplacement, 1, false},
      {"\xe6\x97", kReplacement, 1, false},   // cut short
      {"\xe6\x97x", kReplacement, 1, false},  // broken continuation
      {"\xff", kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.valid, c.valid);
    // An invalid case cannot make the round trip: kReplacement encodes as EF BF BD, not as the
    // bytes it stood for.
    if (c.valid) {
      std::string back;
      AppendRune(back, c.rune);
      EXPECT_EQ(back, c.in);
    }
  }
}

TEST(Utf8Test, SequenceSizeByLeadByte) {
  const struct {
    unsigned char first, last;
    size_t size;
  } ranges[] = {
      {0x00, 0x7F, 1}, {0x80, 0xC1, 0}, {0xC2, 0xDF, 2},
      {0xE0, 0xEF, 3}, {0xF0, 0xF4, 4}, {0xF5, 0xFF, 0},
  };
  for (const auto& r : ranges) {
    // `lead` is wider than a byte because an unsigned char would wrap from 0xFF to 0 and the last
    // range would never end.
    for (unsigned lead = r.first; lead <= r.last; ++lead) {
      EXPECT_EQ(SequenceSize(static_cast<unsigned char>(lead)), r.size)
          << std::hex << lead;
    }
  }
}

}  // namespace
}  // namespace inkbinder::utf8
