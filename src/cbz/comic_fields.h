// The readings of package metadata values that the full ComicInfo.xml
// needs: a description as plain text, a series position as a number, a
// date's parts, an ISBN as its 13 digits, a web address, a person's comic
// role. Each is a pure function of its text; none keeps anything.
#ifndef INKBINDER_CBZ_COMIC_FIELDS_H_
#define INKBINDER_CBZ_COMIC_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xml/chars.h"

namespace inkbinder::cbz {

// `text` without XML white space at either end.
using xml::TrimSpace;

// A description that may hold HTML markup as plain text: tags and comments
// removed (a paragraph, division, list item, heading or line break ends a
// line), character references decoded (the XML five, `&nbsp;` and numeric
// ones; another stays as written), lines trimmed and runs of blank lines
// made one line break, white space at both ends dropped. Text without
// markup and references is only trimmed.
std::string PlainText(std::string_view html);

// A position as a plain decimal: digits with an optional fraction, without
// leading zeros (but one before the point) or trailing zeros in the
// fraction ("1.0" -> "1", "1.50" -> "1.5", "007" -> "7", ".5" -> "0.5").
// Nothing for anything else (a sign, letters, an empty text).
std::optional<std::string> PlainNumber(std::string_view text);

// The parts of a date: 0 for a part that is not given.
struct DateParts {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;

  bool operator==(const DateParts&) const = default;
};

// The year, month and day of "YYYY", "YYYY-MM" or "YYYY-MM-DD" followed by
// anything (a time): each only when it and the parts before it are valid
// (a month 1 to 12, a day in that month). A year below 1000 is a
// placeholder ("0101-01-01" stands for an unknown date): no part at all.
DateParts ParseDate(std::string_view text);

// The 13 digits of an identifier that is a valid ISBN-13 starting 978 or
// 979, or a valid ISBN-10 (then written as its ISBN-13): hyphens and
// spaces between digits allowed, "urn:isbn:" or "isbn:" before them. An
// empty string for anything else.
std::string Isbn13(std::string_view identifier);

// Whether `text` (trimmed) is an http or https URL with something after
// "//".
bool IsWebUrl(std::string_view text);

// A comic role, by MARC relator code compared without letter case and
// white space.
enum class ComicRole {
  kNone,
  kWriter,       // aut, aui, aft, aqt
  kPenciller,    // art, ill
  kColorist,     // clr
  kCoverArtist,  // cov, dsr
  kEditor,       // edt
  kTranslator,   // trl; the last
};
ComicRole ComicRoleOf(std::string_view code);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_COMIC_FIELDS_H_
