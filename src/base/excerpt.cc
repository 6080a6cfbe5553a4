#include "base/excerpt.h"

#include <algorithm>
#include <cstdint>

namespace inkbinder {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The first unit of `text` inside a quoted literal: a quote, a backslash,
// a tab or a line end escaped with a backslash, the rest as the console
// shows it.
ShownUnit quotedUnit(std::string_view text) {
  switch (text.front()) {
    case '"':
    case '\\':
    case '\n':
    case '\r':
    case '\t':
      return {1, 2};
    default:
      return ConsoleUnit(text);
  }
}

// The text a reader would see for `s` in a quoted literal: "1.1" with
// quotes, backslashes and control characters escaped, each unit as
// quotedUnit shows it.
std::string quote(std::string_view s) {
  std::string out = "\"";
  AppendShown(&out, s, quotedUnit);
  return out + "\"";
}

}  // namespace

size_t ExcerptSize(const Excerpt& text, size_t limit, ShownWidth width) {
  // The units that fit, as printed. A text longer than `limit` never fits,
  // and its head holds at least the bytes looked at here: a character that
  // runs past the head would not fit either, its width being at least its
  // size.
  const std::string_view held = text.head.substr(
      0,
      static_cast<size_t>(std::min<uint64_t>(text.length, text.head.size())));
  size_t fit = 0;
  for (size_t shown = 0; fit < held.size();) {
    const ShownUnit unit = width(held.substr(fit));
    shown += unit.width;
    if (shown > limit) break;
    fit += unit.size;
  }
  return fit;
}

std::string CutMark(uint64_t length) {
  return std::string(kEllipsis) + " (" + std::to_string(length) + " bytes)";
}

size_t AppendExcerpt(std::string* out, const Excerpt& text, size_t limit) {
  const size_t shown = ExcerptSize(text, limit);
  out->append(text.head.substr(0, shown));
  if (shown < text.length) out->append(CutMark(text.length));
  return shown;
}

size_t ShownWidthOf(std::string_view text) {
  size_t width = 0;
  while (!text.empty()) {
    const ShownUnit unit = ConsoleUnit(text);
    width += unit.width;
    text.remove_prefix(unit.size);
  }
  return width;
}

uint64_t ExcerptWidth(const Excerpt& text) {
  const size_t shown = ExcerptSize(text);
  if (shown < text.length)
    return std::max<uint64_t>(text.length, kMaxQuotedBytes + 1);
  return ShownWidthOf(text.head.substr(0, shown));
}

void LimitQuote(Error* error, size_t limit) {
  if (!error->quote) return;
  const Error::Quote quote = *error->quote;
  std::string& message = error->message;
  if (quote.offset > message.size() ||
      quote.shown > message.size() - quote.offset) {
    return;
  }
  const std::string_view head =
      std::string_view(message).substr(quote.offset, quote.shown);
  const size_t shown = ExcerptSize(Excerpt(head, quote.length), limit);
  if (shown >= quote.shown) return;
  // The old cut mark, if any, goes with the bytes no longer shown.
  size_t end = quote.offset + quote.shown;
  if (quote.shown < quote.length) end += CutMark(quote.length).size();
  message.replace(quote.offset + shown, end - (quote.offset + shown),
                  CutMark(quote.length));
  error->quote->shown = shown;
}

bool QuoteAllowance::Take(size_t width) {
  if (closed_ || width > left_) {
    closed_ = true;
    return false;
  }
  left_ -= width;
  spent_ += width;
  return true;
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
  const size_t shown = ExcerptSize(text, kMaxQuotedBytes, quotedUnit);
  std::string out = quote(text.head.substr(0, shown));
  if (shown < text.length) out += CutMark(text.length);
  return out;
}

}  // namespace inkbinder
