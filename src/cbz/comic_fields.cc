#include "cbz/comic_fields.h"

#include <array>
#include <cctype>

#include "base/limits.h"
#include "base/utf8.h"

namespace inkbinder::cbz {
namespace {

// ISBN-13 prefixes (the EAN "Bookland" ones) and the digit counts.
constexpr std::array<std::string_view, 2> kIsbnPrefixes = {"978", "979"};
constexpr size_t kIsbn10Digits = 10;
constexpr size_t kIsbn13Digits = 13;

// Placeholder years: calibre writes "0101-01-01" for an unknown date.
constexpr int32_t kMinYear = 1000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The character a reference `ref` (without "&" and ";") stands for.
std::optional<char32_t> Reference(std::string_view ref) {
  if (ref == "amp") return U'&';
  if (ref == "lt") return U'<';
  if (ref == "gt") return U'>';
  if (ref == "quot") return U'"';
  if (ref == "apos") return U'\'';
  if (ref == "nbsp") return U'\u00a0';
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  ref.remove_prefix(1);
  int base = 10;
  if (ref[0] == 'x' || ref[0] == 'X') {
    base = 16;
    ref.remove_prefix(1);
  }
  if (ref.empty()) return std::nullopt;
  char32_t rune = 0;
  for (char c : ref) {
    int digit = IsDigit(c) ? c - '0' : -1;
    if (base == 16 && digit < 0 && Lower(c) >= 'a' && Lower(c) <= 'f') {
      digit = Lower(c) - 'a' + 10;
    }
    if (digit < 0) return std::nullopt;
    rune = rune * base + digit;
    if (rune > 0x10ffff) return std::nullopt;
  }
  if (rune == 0 || (rune >= 0xd800 && rune <= 0xdfff)) return std::nullopt;
  return rune;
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

// Elements whose content is not text.
constexpr std::array<std::string_view, 3> kNotText = {"script", "style",
                                                      "template"};
constexpr size_t kLongestSkippedName = 8;

bool SkipsContent(std::string_view name) {
  for (std::string_view skipped : kNotText) {
    if (name == skipped) return true;
  }
  return false;
}

// Where the content of the element `name` (lower case), which starts at
// `from`, ends: past its end tag ("</name" in any letter case, then
// white space, "/" or ">", up to the ">"), or the end of `html`.
size_t EndOfContent(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    const size_t after = at + 2 + name.size();
    if (after > html.size()) break;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) {
      same = Lower(html[at + 2 + k]) == name[k];
    }
    if (!same) continue;
    if (after < html.size() && !IsSpace(html[after]) && html[after] != '/' &&
        html[after] != '>') {
      continue;
    }
    const size_t close = html.find('>', after);
    return close == std::string_view::npos ? html.size() : close + 1;
  }
  return html.size();
}

// Whether a '<' at `at` opens markup: a tag, an end tag, a comment or a
// directive.
bool OpensMarkup(std::string_view text, size_t at) {
  if (at + 1 >= text.size()) return false;
  const char next = text[at + 1];
  return std::isalpha(static_cast<unsigned char>(next)) || next == '/' ||
         next == '!' || next == '?';
}

// Text made of words and line breaks: white space between words becomes
// one space, a line break drops the space before it, and blank lines and
// white space at either end go.
class Lines {
 public:
  void Word(std::string_view word) {
    if (word.empty()) return;
    if (!out_.empty()) {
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
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
  bool pending_break_ = false;
};

}  // namespace

std::string PlainText(std::string_view html) {
  bool markup = false;
  for (size_t at = html.find('<'); at != std::string_view::npos;
       at = html.find('<', at + 1)) {
    if (OpensMarkup(html, at)) {
      markup = true;
      break;
    }
  }
  Lines lines;
  std::string word;
  // Without markup, line breaks are the text's own.
  auto flush = [&] {
    lines.Word(word);
    word.clear();
  };
  bool closed = true;  // whether a '>' may still come
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (IsSpace(c)) {
      flush();
      if (!markup && c == '\n') {
        lines.Break();
      } else {
        lines.Space();
      }
      ++i;
      continue;
    }
    if (c == '&') {
      // Looked for only as far as a reference can reach, so that many
      // '&' cost no more than their bytes.
      const size_t end = html.substr(i, kMaxPlainTextReference).find(';');
      if (end != std::string_view::npos) {
        if (auto rune = Reference(html.substr(i + 1, end - 1))) {
          utf8::AppendRune(word, *rune);
          i += end + 1;
          continue;
        }
      }
      word += c;
      ++i;
      continue;
    }
    if (c == '<' && markup && closed && OpensMarkup(html, i)) {
      const bool comment = html.substr(i, 4) == "<!--";
      const size_t end =
          comment ? html.find("-->", i + 4) : html.find('>', i + 1);
      if (end == std::string_view::npos) {
        // No tag closes any more: the rest is text.
        closed = false;
        word += c;
        ++i;
        continue;
      }
      if (comment) {
        i = end + 3;
        continue;
      }
      const bool end_tag = html[i + 1] == '/';
      std::string name;
      for (size_t j = i + 1; j < end; ++j) {
        const char n = html[j];
        if (n == '/' && j == i + 1) continue;
        if (!std::isalnum(static_cast<unsigned char>(n))) break;
        name += Lower(n);
        if (name.size() > kLongestSkippedName) break;
      }
      flush();
      if (EndsLine(name)) lines.Break();
      i = end + 1;
      // What a script, a style sheet or a template holds is not text: all
      // of it goes, up to its end tag or the end.
      if (!end_tag && html[end - 1] != '/' && SkipsContent(name)) {
        i = EndOfContent(html, i, name);
      }
      continue;
    }
    word += c;
    ++i;
  }
  flush();
  return lines.Take();
}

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
  const int32_t days = date.month == 2 && !leap ? 28 : kDays[date.month - 1];
  if (!day || *day < 1 || *day > days) return date;
  date.day = *day;
  return date;
}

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
      digits += 'X';
    } else if ((c != '-' && c != ' ') || digits.empty()) {
      return "";
    }
    if (digits.size() > kIsbn13Digits) return "";
  }
  if (digits.size() == kIsbn10Digits) {
    int sum = 0;
    for (size_t i = 0; i < kIsbn10Digits; ++i) {
      const int value = digits[i] == 'X' ? 10 : digits[i] - '0';
      sum += value * static_cast<int>(kIsbn10Digits - i);
    }
    if (sum % 11 != 0) return "";
    digits = "978" + digits.substr(0, kIsbn10Digits - 1);
    int check = 0;
    for (size_t i = 0; i < kIsbn13Digits - 1; ++i) {
      check += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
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
