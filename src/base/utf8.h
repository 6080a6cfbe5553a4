// Decoding and encoding UTF-8 one character at a time, with the strict
// rules of the Unicode standard: no overlong forms, no surrogates, nothing
// above U+10FFFF. Nothing here normalises text.
#ifndef INKBINDER_BASE_UTF8_H_
#define INKBINDER_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace inkbinder::utf8 {

// Stands for a byte sequence that is not valid UTF-8.
inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;  // kReplacement when the sequence is invalid
  size_t size;    // bytes taken: 1 to 4, and 1 for an invalid sequence
  bool valid;     // false for an invalid sequence
};

// The number of bytes a sequence led by `lead` takes: 1 for ASCII, 2 to 4
// for a lead byte these rules allow (0xC2 to 0xF4), and 0 for any other
// byte (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
size_t SequenceSize(unsigned char lead);

// The character at the start of `s`, which must not be empty.
Decoded DecodeRune(std::string_view s);

// The UTF-8 bytes of `rune`, which must be a valid scalar value.
void AppendRune(std::string& out, char32_t rune);

}  // namespace inkbinder::utf8

#endif  // INKBINDER_BASE_UTF8_H_
