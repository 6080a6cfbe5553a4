// Writes tokens back out as XML text that tokenizes to the same tokens:
// the other half of a tokenize, write, tokenize round trip. It does no
// indentation and no namespace handling; it is not a general encoder.
#ifndef INKBINDER_XML_WRITER_H_
#define INKBINDER_XML_WRITER_H_

#include <string>
#include <vector>

#include "xml/tokenizer.h"

namespace inkbinder::xml {

// The tokens as XML text. Character data and attribute values are escaped
// (a carriage return as "&#13;" so that it survives line-end
// normalisation); CDATA, comments, processing instructions and directives
// are written as they are. Self-closing tags come out as a start and an
// end tag. Never fails; tokens that no document yields (a comment holding
// "--", say) give text that does not tokenize back.
std::string WriteTokens(const std::vector<Token>& tokens);

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_WRITER_H_
