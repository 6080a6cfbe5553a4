// Character references in HTML and XHTML as readers decode them, in text
// and attribute values alike: the five of XML, "&nbsp;" and numeric ones (a
// number that is no character stands for U+FFFD); any other "&" is text.
// Decoded as the bytes go by, holding at most a reference's name. The
// strict references of XML documents are xml/references.h's.
#ifndef INKBINDER_HTML_REFERENCES_H_
#define INKBINDER_HTML_REFERENCES_H_

#include <optional>
#include <string>
#include <string_view>

namespace inkbinder::html {

// The character that `name` (what stands between "&" and ";") stands for;
// nothing for a name this reader does not know.
std::optional<char32_t> CharacterReference(std::string_view name);

// Decodes the references of a text handed over a byte at a time.
class ReferenceDecoder {
 public:
  // Appends to *out the bytes `c` completes.
  void Put(char c, std::string* out);
  // Ends the text, appending a reference left open as the text it is.
  void Finish(std::string* out);
  // Whether a reference has begun and not ended.
  bool open() const { return open_; }

 private:
  void Flush(std::string* out);

  bool open_ = false;
  std::string name_;  // after "&", at most kMaxReferenceName bytes
};

// `text` with its references decoded.
std::string DecodeReferences(std::string_view text);

}  // namespace inkbinder::html

#endif  // INKBINDER_HTML_REFERENCES_H_
