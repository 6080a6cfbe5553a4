// Character and entity references in XML text ("&#65;", "&#x41;" and the
// five predefined entities, "&lt;" to "&quot;"), decoded as they are read
// from an Input, and the reasons their errors give. Every other entity is
// an error (no DTD is read); making a reason a syntax error on a line is
// left to the tokenizer.
#ifndef INKBINDER_XML_REFERENCES_H_
#define INKBINDER_XML_REFERENCES_H_

#include <optional>
#include <string>

#include "base/error.h"
#include "xml/input.h"

namespace inkbinder::xml {

// The reason given for a character XML does not allow: "illegal character
// code U+0001", at least four upper-case hex digits. Never fails.
std::string IllegalCharacter(char32_t r);

// Reads the reference at the current position of `in` (its '&') up to its
// ';' and appends the character it stands for to *out unless `out` is
// null. Returns no reason when the reference is well formed, else the
// reason of its syntax error, with `in` where the error was found (a
// reference holds no line end): "unexpected EOF", "invalid UTF-8",
// IllegalCharacter's, or "invalid character entity &…" with
// " (no semicolon)" when no ';' ends it, the reference cut as
// AppendExcerpt says. Fails only with the input's error when the reference
// cannot be read back for the message.
Result<std::optional<std::string>> ReadReference(Input& in, std::string* out);

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_REFERENCES_H_
