// Throwaway: the old escapers against xml/chars over every string of up to
// three bytes, and old IsXmlChar over every value up to 0x110001.
#include <string>

#include "base/utf8.h"
#include "gtest/gtest.h"
#include "xml/chars.h"

namespace inkbinder::xml {
namespace {

bool OldIsXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Works on single bytes and never decodes, so malformed UTF-8 passes through unchanged. The flag
// affects the double quote alone.
void OldWriter(std::string* out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += attribute ? "&quot;" : "\""; break;
      case '\r': *out += "&#13;"; break;
      default: out->push_back(c);
    }
  }
}

// Besides the escaped text, records the length of the output after each source character: "a&"
// gives the cuts 1 and 6.
void OldMeta(std::string& s, std::string_view text, std::vector<size_t>& cuts) {
  while (!text.empty()) {
    utf8::Decoded d = utf8::DecodeRune(text);
    switch (d.rune) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&#34;"; break;
      case '\'': s += "&#39;"; break;
      case '\t': s += "&#x9;"; break;
      case '\n': s += "&#xA;"; break;
      case '\r': s += "&#xD;"; break;
      default:
        if (!d.valid || !OldIsXmlChar(d.rune)) {
          utf8::AppendRune(s, utf8::kReplacement);
        } else {
          s.append(text.substr(0, d.size));
        }
    }
    text.remove_prefix(d.size);
    cuts.push_back(s.size());
  }
}

void Check(const std::string& in) {
  for (bool attribute : {false, true}) {
    std::string old_out, new_out;
    OldWriter(&old_out, in, attribute);
    AppendEscaped(new_out, in,
                  attribute ? Escaping::kTokenAttribute : Escaping::kTokenText);
    ASSERT_EQ(old_out, new_out) << testing::PrintToString(in);
  }
  std::string old_out, new_out;
  std::vector<size_t> old_cuts, new_cuts;
  OldMeta(old_out, in, old_cuts);
  std::string_view text = in;
  // Steps through the single-character function, not AppendEscaped, so that the output length can
  // be noted after each call.
  while (!text.empty()) {
    text.remove_prefix(AppendEscapedChar(new_out, text, Escaping::kAnyText));
    new_cuts.push_back(new_out.size());
  }
  ASSERT_EQ(old_out, new_out) << testing::PrintToString(in);
  // Equal bytes are not enough, as callers may hand on output between characters; the boundaries
  // must agree as well.
  ASSERT_EQ(old_cuts, new_cuts) << testing::PrintToString(in);
}

TEST(EscapeEquivTest, AllShortStrings) {
  // The bound takes in two values beyond 0x10FFFF, the last code point.
  for (char32_t r = 0; r <= 0x110001; ++r) {
    // The cast is needed because standard streams refuse to print a char32_t.
    ASSERT_EQ(OldIsXmlChar(r), IsXmlChar(r)) << uint32_t(r);
  }
  // Together these loops check 256 + 65536 + 16777216 strings, NUL bytes included, as the lengths
  // are explicit.
  for (int a = 0; a < 256; ++a) {
    Check(std::string(1, char(a)));
    for (int b = 0; b < 256; ++b) {
      Check({char(a), char(b)});
      for (int c = 0; c < 256; ++c) Check({char(a), char(b), char(c)});
    }
  }
  // Four-byte sequences get a sample of 4096 strings. It covers overlong forms (F0 80), values
  // past the last code point (F4 90), lead bytes that UTF-8 never uses (F5 to F7) and a final 0x41
  // that breaks the sequence off.
  for (int a = 0xF0; a < 0xF8; ++a) {
    for (int b = 0x80; b < 0xC0; ++b) {
      for (int c : {0x80, 0xBF}) {
        for (int d : {0x80, 0x8F, 0xBF, 0x41}) {
          Check({char(a), char(b), char(c), char(d)});
        }
      }
    }
  }
}

}  // namespace
}  // namespace inkbinder::xml
