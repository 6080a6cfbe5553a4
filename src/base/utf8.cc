/*
 * Turns UTF-8 bytes into code points and back. The lead byte alone sets the length of a sequence,
 * and the decoder checks the bytes that follow against it before it returns a value. The encoder
 * picks the length from the value instead.
 */
#include "base/utf8.h"

#include <string>

namespace inkbinder::utf8 {

size_t SequenceSize(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Decoded DecodeRune(std::string_view s) {
  constexpr Decoded kInvalid{kReplacement, 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  const size_t size = SequenceSize(b0);
  if (size == 1) return {b0, 1, true};
  // The size must be known to fit before byte(1) and later bytes are read, as byte() checks no
  // bounds.
  if (size == 0 || s.size() < size) return kInvalid;
  // The lead byte keeps 5, 4 or 3 bits of the value.
  char32_t rune = b0 & (0x7F >> size);
  // The second byte's allowed range excludes overlong forms (after 0xE0 and
  // 0xF0), surrogates (after 0xED) and values above U+10FFFF (after 0xF4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (byte(1) < lo || byte(1) > hi) return kInvalid;
  // Each continuation byte adds six bits: E0 A0 80 starts at 0, becomes 0x20 here and 0x800 after
  // the loop.
  rune = (rune << 6) | (byte(1) & 0x3F);
  for (size_t i = 2; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  return {rune, size, true};
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    // 0x7FF gives DF from its top five bits and BF from its low six.
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

}  // namespace inkbinder::utf8
