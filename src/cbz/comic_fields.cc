/*
 * Turns loosely written metadata strings into plain text, numbers, dates, ISBNs and roles, and
 * tells web addresses from other text. The functions do not depend on each other, keep nothing
 * between calls and report unusable input through their result. Only the text path has several
 * stages: the markup reader calls a visitor, which gathers characters into words and passes them
 * to a line builder that settles the spacing.
 */
#include "cbz/comic_fields.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "html/markup.h"
#include "html/references.h"

namespace inkbinder::cbz {
namespace {

// ISBN-13 prefixes (the EAN "Bookland" ones) and the digit counts.
constexpr std::array<std::string_view, 2> kIsbnPrefixes = {"978", "979"};
constexpr size_t kIsbn10Digits = 10;
constexpr size_t kIsbn13Digits = 13;

// Placeholder years: calibre writes "0101-01-01" for an unknown date.
constexpr int32_t kMinYear = 1000;

// These helpers know ASCII only, so the locale has no say and the bytes of a longer UTF-8
// character are never taken for a space or a digit.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// `prefix` must be in lower case already, as only `text` is folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Whether a tag named `name` (lower case) ends a line of text.
bool EndsLine(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kBlocks = {
      "p",  "div", "br", "li", "h1", "h2", "h3",
      "h4", "h5",  "h6", "tr", "ul", "ol"};
  for (std::string_view block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

// Text made of words and line breaks: white space between words becomes
// one space, a line break drops the space before it, and blank lines and
// white space at either end go.
class Lines {
 public:
  void Word(std::string_view word) {
    // An empty word must leave the pending marks alone: flushes between two tags often carry
    // nothing, and the break noted before them still has to reach the next real word.
    if (word.empty()) return;
    if (!out_.empty()) {
      // Separators are written only once a word follows, so none ends the text and a run of breaks
      // gives one newline. The break wins when both are pending.
      if (pending_break_) {
        out_ += '\n';
      } else if (pending_space_) {
        out_ += ' ';
      }
    }
    pending_break_ = pending_space_ = false;
    out_ += word;
  }
  void Space() { pending_space_ = true; }
  void Break() { pending_break_ = true; }
  // Moves the text out, so it is meant to be the last call.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
  bool pending_break_ = false;
};

// The plain text of a description's markup: its words and line breaks,
// nothing of what a template holds.
class TextReader : public html::MarkupVisitor {
 public:
  explicit TextReader(bool markup) : markup_(markup) {}

  void Text(std::string_view text) override {
    if (template_depth_ > 0) return;
    for (char c : text) {
      if (IsSpace(c)) {
        Flush();
        if (!markup_ && c == '\n') {
          lines_.Break();
        } else {
          lines_.Space();
        }
      } else {
        // The word is kept when the call ends, so one split over two calls is joined; white space,
        // a tag or Take() completes it.
        word_ += c;
      }
    }
  }
  void EndStartTag(std::string_view name, bool self_closing) override {
    Tag(name);
    // Counting a self-closing tag would hide the text after it until some end tag came. The depth
    // is a count so that nested templates stay hidden until the outermost closes.
    if (name == kTemplate && !self_closing) ++template_depth_;
  }
  void EndTag(std::string_view name) override {
    Tag(name);
    // A stray end tag must not take the unsigned depth below 0, where it would wrap and hide all
    // later text.
    if (name == kTemplate && template_depth_ > 0) --template_depth_;
  }
  void Unclosed(uint64_t raw) override { unclosed_ = raw; }

  // Where markup that never closes began, if some did.
  std::optional<size_t> unclosed() const { return unclosed_; }
  std::string Take() {
    Flush();
    return lines_.Take();
  }

 private:
  // Templates hold markup that is not shown.
  static constexpr std::string_view kTemplate = "template";

  void Tag(std::string_view name) {
    // The word before the tag goes out first, or the break would land ahead of it. Tags that end
    // no line add no space either: "un<b>do</b>" stays "undo".
    Flush();
    if (EndsLine(name)) lines_.Break();
  }
  void Flush() {
    lines_.Word(word_);
    word_.clear();
  }

  bool markup_;
  Lines lines_;
  std::string word_;
  size_t template_depth_ = 0;
  std::optional<size_t> unclosed_;
};

}  // namespace

std::string PlainText(std::string_view html) {
  // Without markup, line breaks are the text's own.
  bool markup = false;
  // The reader must know before its first character whether a newline counts as a break or as a
  // space, so this scan runs ahead of the parse.
  for (size_t at = html.find('<'); at != std::string_view::npos;
       at = html.find('<', at + 1)) {
    if (html::OpensMarkup(html, at)) {
      markup = true;
      break;
    }
  }
  TextReader reader(markup);
  // The description is text already: no byte order mark is looked for.
  html::ReadMarkup(html, reader,
                   {.text = true, .encoding = html::Encoding::kUtf8});
  // Markup that never closes is text, as it would be without its "<".
  if (const std::optional<size_t> unclosed = reader.unclosed()) {
    // Passing the tail through the same reader joins it to the text before it, and drops it if a
    // template is still open.
    reader.Text(html::DecodeReferences(html.substr(*unclosed)));
  }
  return reader.Take();
}

// Works on the characters, so no digit is lost to rounding: "007.50" gives "7.5", ".5" gives "0.5"
// and "3." gives "3". A sign, an exponent or a second point fails the digit test, and "." alone
// has no digits.
std::optional<std::string> PlainNumber(std::string_view text) {
  text = TrimSpace(text);
  const size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? "" : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (!IsDigit(c)) return std::nullopt;
    }
  }
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out = whole.empty() ? "0" : std::string(whole);
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

// Fills the date from the left and stops at the first part that does not hold, keeping those
// before it: "2021-02-30" gives year and month, "2021-13-01" the year alone. A time after the day
// is ignored, as in "2021-03-04T10:00".
DateParts ParseDate(std::string_view text) {
  text = TrimSpace(text);
  // The number of exactly `digits` digits at `at`, not followed by another
  // digit.
  auto part = [&](size_t at, size_t digits) -> std::optional<int32_t> {
    if (text.size() < at + digits) return std::nullopt;
    int32_t value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (!IsDigit(text[i])) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    // Keeps "20210304" from being read as the year 2021.
    if (text.size() > at + digits && IsDigit(text[at + digits])) {
      return std::nullopt;
    }
    return value;
  };
  DateParts date;
  const auto year = part(0, 4);
  if (!year || *year < kMinYear) return date;
  date.year = *year;
  if (text.size() < 5 || text[4] != '-') return date;
  const auto month = part(5, 2);
  if (!month || *month < 1 || *month > 12) return date;
  date.month = *month;
  if (text.size() < 8 || text[7] != '-') return date;
  const auto day = part(8, 2);
  static constexpr std::array<int32_t, 12> kDays = {31, 29, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};
  const bool leap =
      (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  // The month is known to be 1 to 12 here, which keeps the index in range. 1900 divides by 100 but
  // not by 400, so its February has 28 days.
  const int32_t days = date.month == 2 && !leap ? 28 : kDays[date.month - 1];
  if (!day || *day < 1 || *day > days) return date;
  date.day = *day;
  return date;
}

// Returns 13 bare digits, or "" when the form, prefix or check digit is wrong. An ISBN-10 is
// verified by its own rule before it is converted: 0-306-40615-2 sums to 132, a multiple of 11,
// and becomes 9780306406157.
std::string Isbn13(std::string_view identifier) {
  identifier = TrimSpace(identifier);
  for (std::string_view prefix : {"urn:isbn:", "isbn:"}) {
    if (StartsWithNoCase(identifier, prefix)) {
      identifier = TrimSpace(identifier.substr(prefix.size()));
      break;
    }
  }
  std::string digits;
  for (size_t i = 0; i < identifier.size(); ++i) {
    const char c = identifier[i];
    if (IsDigit(c)) {
      digits += c;
    } else if ((c == 'X' || c == 'x') && i + 1 == identifier.size() &&
               digits.size() == kIsbn10Digits - 1) {
      // X stands for 10 and is accepted only as the tenth and last character.
      digits += 'X';
    } else if ((c != '-' && c != ' ') || digits.empty()) {
      return "";
    }
    // Leaving here keeps `digits` from growing with overlong input.
    if (digits.size() > kIsbn13Digits) return "";
  }
  if (digits.size() == kIsbn10Digits) {
    int sum = 0;
    for (size_t i = 0; i < kIsbn10Digits; ++i) {
      const int value = digits[i] == 'X' ? 10 : digits[i] - '0';
      sum += value * static_cast<int>(kIsbn10Digits - i);
    }
    if (sum % 11 != 0) return "";
    // The old check digit is dropped, since the longer form weighs its digits differently and
    // needs a new one.
    digits = "978" + digits.substr(0, kIsbn10Digits - 1);
    int check = 0;
    for (size_t i = 0; i < kIsbn13Digits - 1; ++i) {
      check += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    // For 978030640615 the sum is 93, so the digit is 7. The outer remainder turns 10 into 0 when
    // the sum already ends in 0.
    digits += static_cast<char>('0' + (10 - check % 10) % 10);
    return digits;
  }
  if (digits.size() != kIsbn13Digits || digits.back() == 'X') return "";
  bool prefixed = false;
  for (std::string_view prefix : kIsbnPrefixes) {
    prefixed = prefixed || digits.starts_with(prefix);
  }
  if (!prefixed) return "";
  int sum = 0;
  for (size_t i = 0; i < kIsbn13Digits; ++i) {
    sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  return sum % 10 == 0 ? digits : "";
}

// Judges only the scheme, that something follows it and that no white space lies inside; the host
// is not examined.
bool IsWebUrl(std::string_view text) {
  text = TrimSpace(text);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(text, scheme) && text.size() > scheme.size()) {
      for (char c : text) {
        if (IsSpace(c)) return false;
      }
      return true;
    }
  }
  return false;
}

ComicRole ComicRoleOf(std::string_view code) {
  code = TrimSpace(code);
  // The length must be settled before the three characters are indexed below.
  if (code.size() != 3) return ComicRole::kNone;
  const std::string lower{Lower(code[0]), Lower(code[1]), Lower(code[2])};
  if (lower == "aut" || lower == "aui" || lower == "aft" || lower == "aqt") {
    return ComicRole::kWriter;
  }
  if (lower == "art" || lower == "ill") return ComicRole::kPenciller;
  if (lower == "clr") return ComicRole::kColorist;
  if (lower == "cov" || lower == "dsr") return ComicRole::kCoverArtist;
  if (lower == "edt") return ComicRole::kEditor;
  if (lower == "trl") return ComicRole::kTranslator;
  return ComicRole::kNone;
}

}  // namespace inkbinder::cbz
