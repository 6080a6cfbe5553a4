// A pull tokenizer for XML 1.0 documents in UTF-8: start and end tags,
// character data (CDATA included), comments, processing instructions and
// directives, with well-formedness checks up to the end of the root element.
// It leaves out DTDs (directives are returned unparsed), entities beyond the
// five predefined ones, namespace resolution and other character sets.
#ifndef INKBINDER_XML_TOKENIZER_H_
#define INKBINDER_XML_TOKENIZER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace inkbinder::xml {

// A qualified name split at its first ":" ("dc:title" is prefix "dc",
// local "title"); a name without a prefix, or with an empty side around the
// colon, is all local part. The views point into the tokenized document.
struct Name {
  std::string_view prefix;
  std::string_view local;
  std::string_view qualified;  // as written: "dc:title"

  bool operator==(const Name& other) const {
    return qualified == other.qualified;
  }
};

struct Attr {
  Name name;
  std::string value;  // entities decoded, line ends normalised

  bool operator==(const Attr&) const = default;
};

enum class TokenKind {
  kStartElement,  // name, attrs
  kEndElement,    // name; also sent right after a self-closing <a/>
  kCharData,      // data (decoded text, or CDATA taken literally)
  kComment,       // data: the text between "<!--" and "-->"
  kProcInst,      // name (the target), data: the rest up to "?>"
  kDirective,     // data: the text between "<!" and ">", comments removed
  kEnd,           // the root element is closed, or the input ended before it
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  Name name;
  std::vector<Attr> attrs;
  std::string data;
  bool cdata = false;  // kCharData written as <![CDATA[...]]>

  // The value of the last attribute whose local name is `local`, if any.
  std::optional<std::string_view> AttrValue(std::string_view local) const;

  bool operator==(const Token&) const = default;
};

// Reads tokens one by one from a document held in memory; the document
// must outlive the tokenizer and the tokens it returns. Nesting is tracked
// with an explicit stack, so any depth works. Reading stops at the end tag
// of the root element: what follows is never looked at.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view doc) : doc_(doc) {}

  // The next token, or one of kind kEnd when the root element has been
  // closed or the document ends before any element. Fails with
  // "XML syntax error on line N: REASON" (e.g. "unexpected EOF" when the
  // input ends inside a tag or an open element), or with the XML
  // declaration's "xml: unsupported version ..." / "xml: encoding ..."
  // texts. After a failure every call fails the same way.
  Result<Token> Next();

  // How many elements are open after the last token returned.
  size_t depth() const { return open_.size(); }

 private:
  Result<Token> next();
  Result<Token> readText();
  Result<Token> readEndTag();
  Result<Token> readProcInst();
  Result<Token> readComment();
  Result<Token> readCData();
  Result<Token> readDirective();
  Result<Token> readStartTag();
  Result<Name> readName(std::string_view what);
  // Decodes text up to `stop` (a quote for attribute values, '<' for
  // character data), appending it to `out`.
  Result<void> readChars(char stop, std::string* out);
  // Decodes the reference at pos_ ("&amp;", "&#65;") and appends it.
  Result<void> readReference(std::string* out);
  Result<void> checkDeclaration(std::string_view content);
  void skipSpace();
  bool startsWith(std::string_view s) const {
    return doc_.substr(pos_).starts_with(s);
  }
  std::unexpected<Error> syntaxError(std::string_view reason) const;
  std::unexpected<Error> syntaxErrorAt(size_t pos,
                                       std::string_view reason) const;

  std::string_view doc_;
  size_t pos_ = 0;
  std::vector<Name> open_;  // names of the open elements, outermost first
  bool rootClosed_ = false;
  std::optional<Name> pendingEnd_;  // end half of a self-closing tag
  std::optional<Error> error_;
};

// Every token of `doc` up to (not including) the final kEnd. Fails with the
// tokenizer's error.
Result<std::vector<Token>> TokenizeAll(std::string_view doc);

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_TOKENIZER_H_
