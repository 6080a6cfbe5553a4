// Text from the book quoted in a message, kept within a bound: a message
// shows at most kMaxQuotedBytes of it, however long the text is, counted as
// printed (a line feed shown as "\n" counts two). A longer text is cut at a
// character boundary and marked with "…" and its length. Only
// QuotedExcerpt escapes the text, as a quoted literal; nothing here
// interprets it.
#ifndef INKBINDER_BASE_EXCERPT_H_
#define INKBINDER_BASE_EXCERPT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/limits.h"

namespace inkbinder {

// A text known by its first bytes and its whole length, so that a text too
// long to be held can still be quoted: `head` is the whole text, or at
// least its first kQuotedHeadBytes (kMaxQuotedBytes + 1: the byte after the
// last one shown tells whether a character goes on across the cut).
struct Excerpt {
  // The whole text (implicit, so that any string can be passed).
  Excerpt(std::string_view text) : head(text), length(text.size()) {}
  Excerpt(const std::string& text) : Excerpt(std::string_view(text)) {}
  Excerpt(const char* text) : Excerpt(std::string_view(text)) {}
  Excerpt(std::string_view text_head, uint64_t text_length)
      : head(text_head), length(text_length) {}

  std::string_view head;
  uint64_t length;
};

// How many bytes a message prints for the byte `c` of a quoted text.
using ShownWidth = size_t (*)(char c);

// The width of a byte on the console line of a message (OneLine): two for
// a line feed or a carriage return, printed as "\n" and "\r", else one.
size_t OneLineWidth(char c);

// How many bytes of `text` a message shows when it may print `limit`, each
// byte taking `width`: all of it when it fits, else as many as fit without
// splitting a UTF-8 character (bytes that are no valid UTF-8 are cut
// anywhere). Looks at no more than `limit` bytes of the text.
size_t ExcerptSize(const Excerpt& text, size_t limit = kMaxQuotedBytes,
                   ShownWidth width = OneLineWidth);

// The mark that follows a cut text of `length` bytes: "… (N bytes)".
std::string CutMark(uint64_t length);

// Appends to *out what a message shows of `text`: the text itself when it
// is at most `limit` bytes long, else its first ExcerptSize bytes followed
// by CutMark ("aaaa… (67108864 bytes)"). Copies nothing more.
void AppendExcerpt(std::string* out, const Excerpt& text,
                   size_t limit = kMaxQuotedBytes);
std::string ExcerptText(const Excerpt& text, size_t limit = kMaxQuotedBytes);

// The limits of two texts of `first` and `second` bytes quoted in one
// message, which together show at most kMaxQuotedBytes: no limit below a
// text's length when both fit, else the shorter one whole if it takes at
// most half, the other the rest.
std::pair<size_t, size_t> SplitExcerptLimit(uint64_t first, uint64_t second);

// `text` in double quotes, with quotes, backslashes and control characters
// escaped ("\"", "\\", "\n", "\x01"), cut as AppendExcerpt says once
// escaped, the mark after the closing quote: "1.1aaa"… (5000 bytes).
// Never fails.
std::string QuotedExcerpt(const Excerpt& text);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_EXCERPT_H_
