/*
 * Tests code points against the XML 1.0 ranges, trims white space and escapes text character by
 * character. AppendEscaped loops over AppendEscapedChar, which first asks Reference about the
 * leading byte and otherwise copies it. Only kAnyText goes on to decode UTF-8 and replace what XML
 * cannot carry.
 */
#include "xml/chars.h"

#include "base/utf8.h"

namespace inkbinder::xml {

bool IsXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const size_t start = text.find_first_not_of(kSpace);
  // Empty or blank text must leave here: substr throws when its start is npos.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

namespace {

// What an ASCII byte becomes, or an empty view when it stays as it is.
std::string_view Reference(char c, Escaping escaping) {
  const bool any = escaping == Escaping::kAnyText;
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      if (any) return "&#34;";
      return escaping == Escaping::kTokenAttribute ? "&quot;" : "";
    case '\'':
      return any ? "&#39;" : "";
    case '\t':
      return any ? "&#x9;" : "";
    case '\n':
      return any ? "&#xA;" : "";
    case '\r':
      return any ? "&#xD;" : "&#13;";
    default:
      return "";
  }
}

}  // namespace

size_t AppendEscapedChar(std::string& out, std::string_view text,
                         Escaping escaping) {
  // Looking at one byte before decoding works because the bytes of a multi-byte UTF-8 character
  // are 0x80 or above and match no case in Reference.
  if (std::string_view ref = Reference(text[0], escaping); !ref.empty()) {
    out += ref;
    return 1;
  }
  if (escaping != Escaping::kAnyText) {
    out.push_back(text[0]);
    return 1;
  }
  const utf8::Decoded d = utf8::DecodeRune(text);
  if (!d.valid || !IsXmlChar(d.rune)) {
    utf8::AppendRune(out, utf8::kReplacement);
  } else {
    out.append(text.substr(0, d.size));
  }
  return d.size;
}

void AppendEscaped(std::string& out, std::string_view text, Escaping escaping) {
  while (!text.empty()) {
    // Progress depends on a return value of at least 1.
    text.remove_prefix(AppendEscapedChar(out, text, escaping));
  }
}

}  // namespace inkbinder::xml
