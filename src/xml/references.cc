/*
 * Decodes one reference in a single forward pass over the Input. After the '&', a '#' selects the
 * numeric path, which folds digits into a capped code point; anything else is read as a name and
 * matched against a small table. Both paths look for the ';' only once those bytes are consumed,
 * and the output is touched last, after every check has passed.
 */
#include "xml/references.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "base/excerpt.h"
#include "base/limits.h"
#include "base/utf8.h"
#include "xml/chars.h"

namespace inkbinder::xml {
namespace {

int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string IllegalCharacter(char32_t r) {
  // The 25 fixed characters, up to 8 hex digits and the terminator need 34 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "illegal character code U+%04X",
                static_cast<unsigned>(r));
  return buf;
}

// As much of the reference as the message quotes is read back, as it may
// be of any length.
Result<std::optional<std::string>> ReadReference(Input& in, std::string* out) {
  using Reason = std::optional<std::string>;
  const uint64_t start = in.Offset();  // at '&'
  // Quotes from the '&' to the current position, so callers skip the ';' first when it belongs in
  // the quote.
  const auto invalid = [&](bool semicolon) -> Result<Reason> {
    const uint64_t length = in.Offset() - start;
    auto head = in.ReadBack(start, static_cast<size_t>(std::min<uint64_t>(
                                       length, kQuotedHeadBytes)));
    if (!head) return std::unexpected(head.error());
    std::string reason = "invalid character entity ";
    AppendExcerpt(&reason, Excerpt(*head, length));
    if (!semicolon) reason += " (no semicolon)";
    return reason;
  };
  const auto startsWith = [&](std::string_view s) {
    return in.Peek(s.size()).starts_with(s);
  };
  in.Skip(1);
  if (startsWith("#")) {
    in.Skip(1);
    int base = 10;
    if (startsWith("x")) {
      base = 16;
      in.Skip(1);
    }
    const uint64_t digits = in.Offset();
    char32_t value = 0;
    bool tooBig = false;
    for (;;) {
      const std::string_view w = in.Peek(1);
      if (w.empty()) break;
      size_t k = 0;
      for (int d; k < w.size() && (d = digitValue(w[k], base)) >= 0; ++k) {
        value = value * base + d;
        // The cap is itself a valid code point, so tooBig has to remember the excess. One more hex
        // digit gives at most 0x10FFFFFF, which fits 32 bits.
        if (value > 0x10FFFF) {
          tooBig = true;
          value = 0x10FFFF;  // keeps the product from overflowing
        }
      }
      in.Skip(k);
      // A digit run that fills the window may continue in the next one.
      if (k < w.size()) break;
    }
    const std::string_view next = in.Peek(1);
    if (next.empty()) return Reason("unexpected EOF");
    if (next[0] != ';') return invalid(false);
    in.Skip(1);
    // With no digits the ';' sits where they would start: in "&#;" both offsets are 2.
    if (in.Offset() - 1 == digits || tooBig) return invalid(true);
    if (!IsXmlChar(value)) return Reason(IllegalCharacter(value));
    if (out != nullptr) utf8::AppendRune(*out, value);
    return Reason();
  }
  // The name, checked as UTF-8 on the way; only its first bytes are kept,
  // enough to tell the predefined entities.
  char name[5];
  size_t length = 0;
  bool badUtf8 = false;
  for (;;) {
    const std::string_view w = in.Peek(4);
    if (w.empty() || !IsNameByte(w[0])) break;
    size_t len = 1;
    if (!badUtf8 && static_cast<uint8_t>(w[0]) >= 0x80) {
      const utf8::Decoded d = utf8::DecodeRune(w);
      len = d.size;  // 1 for an invalid sequence
      if (!d.valid) {
        badUtf8 = true;
      }
    }
    for (size_t i = 0; i < len; ++i, ++length) {
      if (length < sizeof name) name[length] = w[i];
    }
    in.Skip(len);
  }
  const std::string_view next = in.Peek(1);
  if (next.empty()) return Reason("unexpected EOF");
  // Tested after the end of input, which therefore wins when a bad name is also cut short.
  if (badUtf8) return Reason("invalid UTF-8");
  if (next[0] != ';') return invalid(false);
  in.Skip(1);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& [entity, c] : kEntities) {
    // length counts the whole name: "amplify" has 7 bytes, is compared as "ampli" and equals no
    // entity.
    if (std::string_view(name, std::min(length, sizeof name)) == entity) {
      if (out != nullptr) out->push_back(c);
      return Reason();
    }
  }
  return invalid(true);
}

}  // namespace inkbinder::xml
