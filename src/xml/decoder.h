// Element-by-element reading of a document into records: find the root,
// visit the direct children of an element, take an element's text. Names
// are matched by the caller on local names; prefixes and namespaces play no
// part. Elements nobody asks for are read (and checked) but not kept: of the
// document the decoder stores the text and the attributes it hands out.
#ifndef INKBINDER_XML_DECODER_H_
#define INKBINDER_XML_DECODER_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xml/tokenizer.h"

namespace inkbinder::xml {

class Decoder {
 public:
  // `doc` must outlive the decoder and the tokens it hands out.
  explicit Decoder(std::string_view doc) : tokens_(doc) {}
  // The document read through `input`: the names in the tokens it hands out
  // stay valid until the decoder reads on.
  explicit Decoder(Input input) : tokens_(std::move(input)) {}

  // The input the document is read through.
  const Input& input() const { return tokens_.input(); }

  // Reads up to the start tag of the root element and returns it. Fails
  // with "EOF" when the document holds no element, with
  // "expected element type <WANT> but have <LOCAL>" when the root's local
  // name is not `want` (LOCAL cut as AppendExcerpt says), or with the
  // tokenizer's error.
  Result<Token> Root(std::string_view want);

  // Reads the rest of the element opened last, through its end tag,
  // calling `visit` with the start tag of each direct child. Whatever of a
  // child `visit` leaves unread is skipped. The children's tokens carry
  // the attributes `attrs` accepts (all when it is null, those whose names
  // are longer than kMaxFilteredAttrName excepted). Fails with the first
  // error of the tokenizer or of `visit`.
  Result<void> Children(
      const std::function<Result<void>(const Token& child)>& visit,
      AttrFilter attrs = nullptr);

  // Reads the rest of the element opened last, through its end tag, and
  // stores in *out the character data directly inside it: references
  // decoded, CDATA literal, pieces around comments, processing
  // instructions and child elements joined, child elements' text left
  // out. Fails with the tokenizer's error.
  Result<void> Text(std::string* out);

 private:
  Tokenizer tokens_;
};

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_DECODER_H_
