// Which characters XML 1.0 allows, the bytes a name may hold, and escaping
// text for element content and attribute values under the rules each writer
// of XML here needs. It writes no markup of its own and checks no whole
// names.
#ifndef INKBINDER_XML_CHARS_H_
#define INKBINDER_XML_CHARS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace inkbinder::xml {

// Whether XML 1.0 allows `r` in a document.
bool IsXmlChar(char32_t r);

// `text` without XML white space (space, tab, line feed, carriage return)
// at either end.
std::string_view TrimSpace(std::string_view text);

// Bytes that may appear in a name; everything non-ASCII is let through
// here and checked as UTF-8 afterwards.
constexpr bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// How text is escaped.
enum class Escaping {
  // Character data written back from tokens: '&', '<' and '>' as entity
  // references and a carriage return as "&#13;" (so that it survives
  // line-end normalisation); every other byte, invalid UTF-8 included, is
  // copied as it is.
  kTokenText,
  // An attribute value written back from tokens: as kTokenText, and '"'
  // as "&quot;".
  kTokenAttribute,
  // Text from anywhere, for element content and attribute values alike:
  // markup characters, both quotes and white space other than the space
  // become references; invalid UTF-8 bytes and characters XML does not
  // allow become U+FFFD, so that the result is always well-formed.
  kAnyText,
};

// Appends the escaped form of the first character of `text`, which must
// not be empty, to `out` and returns the number of bytes of `text` it
// stands for (1 for an invalid byte). Lets a caller hand on long output in
// pieces as it grows. Never fails.
size_t AppendEscapedChar(std::string& out, std::string_view text,
                         Escaping escaping);

// Appends all of `text` escaped to `out`. Never fails.
void AppendEscaped(std::string& out, std::string_view text, Escaping escaping);

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_CHARS_H_
