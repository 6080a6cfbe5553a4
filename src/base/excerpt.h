// Text from the book quoted in a message, kept within a bound: a message
// shows at most kMaxQuotedBytes of it, however long the text is, counted as
// the console prints it (a line feed shown as "\n" counts two, an escaped
// control byte four). A longer text is cut at a character boundary and
// marked with "…" and its length. Only QuotedExcerpt escapes the text, as
// a quoted literal; nothing here interprets it.
#ifndef INKBINDER_BASE_EXCERPT_H_
#define INKBINDER_BASE_EXCERPT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/error.h"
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

// How many bytes of `text` a message shows when it may print `limit`, each
// unit taking the bytes `width` gives it (by default as the console line
// of a message prints it, ConsoleLine): all of it when it fits, else as
// many as fit without splitting a unit, so a UTF-8 character is never cut
// (a byte that is no valid UTF-8 is a unit of its own). Looks at no more
// than `limit` bytes of the text and the three after.
size_t ExcerptSize(const Excerpt& text, size_t limit = kMaxQuotedBytes,
                   ShownWidth width = ConsoleUnit);

// The mark that follows a cut text of `length` bytes: "… (N bytes)".
std::string CutMark(uint64_t length);

// Appends to *out what a message shows of `text`: the text itself when it
// is at most `limit` bytes long, else its first ExcerptSize bytes followed
// by CutMark ("aaaa… (67108864 bytes)"). Copies nothing more. Returns how
// many bytes of the text it appended.
size_t AppendExcerpt(std::string* out, const Excerpt& text,
                     size_t limit = kMaxQuotedBytes);
std::string ExcerptText(const Excerpt& text, size_t limit = kMaxQuotedBytes);

// The limits of two texts that print `first` and `second` bytes
// (ExcerptWidth) quoted in one message, which together show at most
// kMaxQuotedBytes: no limit below a text's width when both fit, else the
// narrower one whole if it takes at most half, the other the rest.
std::pair<size_t, size_t> SplitExcerptLimit(uint64_t first, uint64_t second);

// How many bytes the console prints for `text` (ShownWidthOf), or, when
// that is more than kMaxQuotedBytes, some number above it: only so much of
// the text is looked at.
uint64_t ExcerptWidth(const Excerpt& text);

// The bytes the console prints for `text` (ConsoleLine).
size_t ShownWidthOf(std::string_view text);

// Cuts the text that `error` quotes (Error::quote) to what `limit` shows,
// as AppendExcerpt would have; the rest of the message stays. An error
// that quotes nothing, or no more than that, is left as it is.
void LimitQuote(Error* error, size_t limit);

// What a run may still quote of the book in the lines it prints on its
// way, besides the line that ends it: each line takes the printed width
// of what it quotes, and once one does not fit, no later one is printed.
class QuoteAllowance {
 public:
  explicit QuoteAllowance(size_t bytes = kMaxQuotedBytes) : left_(bytes) {}

  // Whether a line quoting `width` printed bytes may be printed; its bytes
  // are then taken. False from the first line that does not fit on.
  bool Take(size_t width);
  // How many printed bytes lines have taken.
  size_t spent() const { return spent_; }

 private:
  size_t left_;
  size_t spent_ = 0;
  bool closed_ = false;
};

// `text` in double quotes, with quotes, backslashes and control characters
// escaped ("\"", "\\", "\n", "\x01"), and whatever else the console
// escapes (ConsoleUnit) escaped the same way, cut as AppendExcerpt says
// once escaped, the mark after the closing quote: "1.1aaa"… (5000 bytes).
// Never fails.
std::string QuotedExcerpt(const Excerpt& text);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_EXCERPT_H_
