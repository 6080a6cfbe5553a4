// A pull tokenizer for XML 1.0 documents in UTF-8: start and end tags,
// character data (CDATA included), comments, processing instructions and
// directives, with well-formedness checks up to the end of the root element.
// It reads the document once, front to back, through an Input, and stores
// only what its caller keeps. It leaves out DTDs (directives are returned
// unparsed), entities beyond the five predefined ones, namespace resolution
// and other character sets.
#ifndef INKBINDER_XML_TOKENIZER_H_
#define INKBINDER_XML_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/excerpt.h"
#include "base/limits.h"
#include "xml/input.h"

namespace inkbinder::xml {

// A qualified name split at its first ":" ("dc:title" is prefix "dc",
// local "title"); a name without a prefix, or with an empty side around the
// colon, is all local part. The views point into a document held in memory,
// or else into the tokenizer, which reuses that storage at its next call.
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

// Tells from the local names of an element and of one of its attributes
// whether a start tag's token carries that attribute. It is never asked
// about a name longer than kMaxFilteredAttrName: such attributes are
// skipped, so that they cost no memory in proportion to their names.
using AttrFilter = bool (*)(std::string_view element, std::string_view attr);

// What the tokenizer stores of the tokens it reads. Whatever it does not
// store it still checks in full, so errors come out the same; only memory
// changes.
struct Keep {
  // Every token whole (the default); the rest below is then ignored.
  bool everything = true;
  // The character data of the elements this deep (depth() while inside
  // them); 0 for none. Comments, processing instructions and directives
  // come without data, and processing instructions without their target
  // when it is longer than kMaxQuotedBytes.
  size_t text_depth = 0;
  // The attributes it accepts; none when null.
  AttrFilter attrs = nullptr;
};

// Reads tokens one by one. Nesting is tracked with an explicit stack, so any
// depth works. Reading stops at the end tag of the root element: what
// follows is never looked at.
class Tokenizer {
 public:
  // A document held in memory, which must outlive the tokenizer and the
  // tokens it returns.
  explicit Tokenizer(std::string_view doc) : in_(doc) {}
  // A document read through `input`; names in tokens stay valid until the
  // next call.
  explicit Tokenizer(Input input) : in_(std::move(input)) {}

  // The input the document is read through.
  const Input& input() const { return in_; }

  // The next token, or one of kind kEnd when the root element has been
  // closed or the document ends before any element. Fails with
  // "XML syntax error on line N: REASON" (e.g. "unexpected EOF" when the
  // input ends inside a tag or an open element), with the XML
  // declaration's "xml: unsupported version ..." / "xml: encoding ..."
  // texts, or with the input's read error. Text quoted from the document
  // (names, references, the declaration's values) is cut as AppendExcerpt
  // says. After a failure every call fails the same way.
  Result<Token> Next();

  // What to store of the tokens from the next call on.
  void set_keep(const Keep& keep) { keep_ = keep; }

  // How many elements are open after the last token returned.
  size_t depth() const { return open_.size(); }

 private:
  // The names of the open elements, outermost first, in one string; a run
  // of equally named elements nested in each other is one entry. Each
  // entry is the name, then its count and its length as base-128 numbers
  // written back to front, so that the innermost can be read from its end:
  // a level costs its name's bytes plus two or three. The name of an
  // element just closed stays in place until the next one is opened.
  class OpenElements {
   public:
    // The string to append the next element's name to, to be opened with
    // PushAppended(); what follows the open elements' names is dropped.
    std::string* Tail();
    // Opens the element whose name was appended to Tail().
    void PushAppended();
    void Push(std::string_view name);
    void Pop();
    std::string_view Top() const;
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    struct Trailer {
      size_t count;
      size_t name_size;
      size_t bytes;  // of the two numbers
    };
    // The numbers of the innermost entry, which ends at end_.
    Trailer ReadTrailer() const;
    // Appends the numbers of an entry; end_ follows them.
    void AppendTrailer(size_t count, size_t name_size);
    std::string stack_;
    size_t end_ = 0;  // of the open elements' entries in stack_
    size_t size_ = 0;
  };

  // A name as readName leaves it.
  struct ReadName {
    // In a document held in memory the whole name; else the bytes of it
    // that were stored.
    std::string_view head;
    uint64_t length;
    bool matches;  // equal to the name it was compared with
  };

  Result<Token> next();
  Result<Token> readText();
  Result<Token> readEndTag();
  Result<Token> readProcInst();
  Result<Token> readComment();
  Result<Token> readCData();
  Result<Token> readDirective();
  Result<void> skipDirectiveComment();
  Result<Token> readStartTag();
  // Reads a name and checks it whole, keeping no more of it than asked: in
  // a document read from a file, the name (when `whole`) or as much of it
  // as a message quotes is appended to *store and `head` views it. A long
  // name kept whole is read back once checked, into storage of its size.
  // The name is compared with *expect along the way when that is given.
  Result<ReadName> readName(std::string_view what, std::string* store,
                            bool whole,
                            const std::string_view* expect = nullptr);
  // The error for a name that is no XML name.
  std::unexpected<Error> invalidName(const ReadName& name);
  // Decodes text up to `stop` (a quote for attribute values, '<' for
  // character data), appending it to `out` unless that is null.
  Result<void> readChars(char stop, std::string* out);
  // The bytes of the character at the current position, which holds at
  // least one byte, without taking it. Fails with "invalid UTF-8" and,
  // when `xmlCharsOnly`, with an illegal character error for a character
  // XML does not allow.
  Result<std::string_view> peekChar(bool xmlCharsOnly);
  void skipSpace();
  void skipToEnd();
  bool startsWith(std::string_view s) {
    return in_.Peek(s.size()).starts_with(s);
  }
  bool keepText() const {
    return keep_.everything ||
           (keep_.text_depth != 0 && open_.size() == keep_.text_depth);
  }
  std::unexpected<Error> syntaxError(std::string_view reason);
  std::unexpected<Error> syntaxErrorOnLine(size_t line,
                                           std::string_view reason) const;

  Input in_;
  Keep keep_;
  OpenElements open_;
  bool rootClosed_ = false;
  std::optional<Name> pendingEnd_;  // end half of a self-closing tag
  std::optional<Error> error_;
  // Names of the current token when the document is read from a file
  // (element names go straight to open_): a processing instruction's
  // target, the attributes kept, the name being read.
  std::string tagName_;
  std::vector<std::unique_ptr<std::string>> attrNames_;  // one per attr
  std::string scratch_;
};

// Every token of `doc` up to (not including) the final kEnd. Fails with the
// tokenizer's error.
Result<std::vector<Token>> TokenizeAll(std::string_view doc);

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_TOKENIZER_H_
