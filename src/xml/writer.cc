/*
 * Turns a token list back into markup in one pass, appending to a single string in input order. No
 * state is kept between tokens, so nothing checks that start and end tags match. Attribute values
 * and plain character data go through AppendEscaped; names and all other data are copied verbatim.
 */
#include "xml/writer.h"

#include "xml/chars.h"

namespace inkbinder::xml {

std::string WriteTokens(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    switch (token.kind) {
      case TokenKind::kStartElement:
        out += '<';
        out += token.name.qualified;
        for (const Attr& attr : token.attrs) {
          out += ' ';
          out += attr.name.qualified;
          out += "=\"";
          // The value is put in double quotes whatever the source used, so a double quote inside
          // it has to come out as &quot;.
          AppendEscaped(out, attr.value, Escaping::kTokenAttribute);
          out += '"';
        }
        out += '>';
        break;
      case TokenKind::kEndElement:
        out += "</";
        out += token.name.qualified;
        out += '>';
        break;
      case TokenKind::kCharData:
        if (token.cdata) {
          out += "<![CDATA[";
          out += token.data;
          out += "]]>";
        } else {
          AppendEscaped(out, token.data, Escaping::kTokenText);
        }
        break;
      case TokenKind::kComment:
        out += "<!--";
        out += token.data;
        out += "-->";
        break;
      case TokenKind::kProcInst:
        out += "<?";
        out += token.name.qualified;
        // The space is only a separator before data, so a bare target gives <?t?>.
        if (!token.data.empty()) {
          out += ' ';
          out += token.data;
        }
        out += "?>";
        break;
      case TokenKind::kDirective:
        out += "<!";
        out += token.data;
        out += '>';
        break;
      case TokenKind::kEnd:
        break;
    }
  }
  return out;
}

}  // namespace inkbinder::xml
