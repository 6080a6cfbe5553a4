// Throwaway: old decoders against base/utf8 over every 1-3 byte sequence
// and every 4-byte sequence whose last two bytes are from a border set.
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "gtest/gtest.h"

namespace inkbinder::utf8 {
namespace {

// Returns the length of the valid sequence at `i`, or 0. It decodes first and judges the value
// afterwards, where DecodeRune limits the second byte instead. On 0, `r` may hold a half-built or
// refused value.
size_t OldTokenizer(std::string_view s, size_t i, char32_t* r) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    *r = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, *r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *r = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *r = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    *r = (*r << 6) | (byte(k) & 0x3F);
  }
  // C0 80 decodes to 0, under the two-byte minimum of 0x80, and ED A0 80 to 0xD800, a surrogate;
  // both end here.
  if (*r < min || *r > 0x10FFFF || (*r >= 0xD800 && *r <= 0xDFFF)) return 0;
  return len;
}

// Sets size, value bits and second byte limits in one branch for each lead range, where DecodeRune
// takes the size from SequenceSize and derives the mask from it.
Decoded OldBase(std::string_view s) {
  constexpr Decoded kInvalid{kReplacement, 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t size;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() < size) return kInvalid;
  if (byte(1) < lo || byte(1) > hi) return kInvalid;
  rune = (rune << 6) | (byte(1) & 0x3F);
  for (size_t i = 2; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  return {rune, size, true};
}

// Tests only the lead byte and the continuation bits, so E0 80 80 counts as 3 here though
// DecodeRune refuses it. ASCII gives 0.
size_t OldFlags(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t n;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// The same loose test built on SequenceSize. `n < 2` covers both ASCII (1) and bytes that cannot
// lead (0), as OldFlags returns 0 for either.
size_t FlagsNew(std::string_view s) {
  const size_t n = SequenceSize(static_cast<unsigned char>(s[0]));
  if (n < 2 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// `s` must not be empty, since the decoders read its first byte at once.
void Check(const std::string& s) {
  char32_t r = 0;
  const size_t old_len = OldTokenizer(s, 0, &r);
  const Decoded d = DecodeRune(s);
  const Decoded o = OldBase(s);
  ASSERT_EQ(o.rune, d.rune);
  ASSERT_EQ(o.size, d.size);
  ASSERT_EQ(o.valid, d.valid);
  // Failures are compared by validity alone: OldTokenizer reports length 0 where DecodeRune
  // reports size 1.
  ASSERT_EQ(old_len != 0, d.valid) << testing::PrintToString(s);
  if (d.valid) {
    ASSERT_EQ(old_len, d.size);
    ASSERT_EQ(r, d.rune);
    std::string a, b;
    AppendRune(a, d.rune);
    // `s` may run on past the first character, so only the bytes taken are compared.
    ASSERT_EQ(a, s.substr(0, d.size));
  }
  ASSERT_EQ(OldFlags(s), FlagsNew(s)) << testing::PrintToString(s);
}

TEST(Utf8EquivTest, AllShortSequences) {
  std::string s;
  for (int a = 0; a < 256; ++a) {
    s = std::string(1, char(a));
    Check(s);
    for (int b = 0; b < 256; ++b) {
      s = {char(a), char(b)};
      Check(s);
      for (int c = 0; c < 256; ++c) {
        s = {char(a), char(b), char(c)};
        Check(s);
        // Leads below 0xF0 never take a fourth byte, and skipping them holds the innermost loop to
        // 16 leads.
        if (a < 0xF0) continue;
        for (int d :
             {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0xA0, 0xBF, 0xC0, 0xFF}) {
          s = {char(a), char(b), char(c), char(d)};
          Check(s);
          // A byte after the sequence must not change the outcome, so the longer string is checked
          // too.
          s += "x";
          Check(s);
        }
      }
    }
  }
}

}  // namespace
}  // namespace inkbinder::utf8
