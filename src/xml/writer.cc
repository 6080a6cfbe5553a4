#include "xml/writer.h"

namespace inkbinder::xml {
namespace {

void appendEscaped(std::string* out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += attribute ? "&quot;" : "\"";
        break;
      case '\r':
        *out += "&#13;";
        break;
      default:
        out->push_back(c);
    }
  }
}

}  // namespace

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
          appendEscaped(&out, attr.value, /*attribute=*/true);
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
          appendEscaped(&out, token.data, /*attribute=*/false);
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
