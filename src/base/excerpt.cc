#include "base/excerpt.h"

#include <cstdint>
#include <cstdio>

namespace inkbinder {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool isContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// The most continuation bytes a UTF-8 character has.
constexpr size_t kMaxContinuation = 3;

// The text a reader would see for `s` in a quoted literal: "1.1" with
// quotes, backslashes and control characters escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x",
                        static_cast<unsigned>(static_cast<uint8_t>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The bytes quote() writes for `c`; it leaves no line end for the console
// to escape again.
size_t quotedWidth(char c) {
  if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') return 2;
  return static_cast<uint8_t>(c) < 0x20 || c == 0x7F ? 4 : 1;
}

}  // namespace

size_t OneLineWidth(char c) { return c == '\n' || c == '\r' ? 2 : 1; }

size_t ExcerptSize(const Excerpt& text, size_t limit, ShownWidth width) {
  // The bytes that fit, as printed. A text longer than `limit` never fits,
  // and its head holds at least the bytes looked at here.
  const size_t held = text.length < text.head.size()
                          ? static_cast<size_t>(text.length)
                          : text.head.size();
  size_t fit = 0;
  for (size_t shown = 0; fit < held; ++fit) {
    shown += width(text.head[fit]);
    if (shown > limit) break;
  }
  if (fit == text.length) return fit;
  // A character goes on across the cut when the byte after it continues
  // one: the cut moves back to where that character starts.
  size_t cut = fit;
  while (cut > 0 && fit - cut < kMaxContinuation && cut < held &&
         isContinuation(text.head[cut])) {
    --cut;
  }
  if (cut < held && isContinuation(text.head[cut])) cut = fit;
  return cut;
}

std::string CutMark(uint64_t length) {
  return std::string(kEllipsis) + " (" + std::to_string(length) + " bytes)";
}

void AppendExcerpt(std::string* out, const Excerpt& text, size_t limit) {
  const size_t shown = ExcerptSize(text, limit);
  out->append(text.head.substr(0, shown));
  if (shown < text.length) out->append(CutMark(text.length));
}

std::string ExcerptText(const Excerpt& text, size_t limit) {
  std::string out;
  AppendExcerpt(&out, text, limit);
  return out;
}

std::pair<size_t, size_t> SplitExcerptLimit(uint64_t first, uint64_t second) {
  constexpr size_t kAll = kMaxQuotedBytes;
  if (first <= kAll && second <= kAll - first) {
    return {static_cast<size_t>(first), static_cast<size_t>(second)};
  }
  constexpr size_t kHalf = kAll / 2;
  if (first <= kHalf) return {static_cast<size_t>(first), kAll - first};
  if (second <= kHalf) return {kAll - second, static_cast<size_t>(second)};
  return {kHalf, kAll - kHalf};
}

std::string QuotedExcerpt(const Excerpt& text) {
  const size_t shown = ExcerptSize(text, kMaxQuotedBytes, quotedWidth);
  std::string out = quote(text.head.substr(0, shown));
  if (shown < text.length) out += CutMark(text.length);
  return out;
}

}  // namespace inkbinder
