// HTML and XHTML read as readers' lenient parsers read them: start and end
// tags, attribute values and text in document order, any letter case,
// either quote or none, character references decoded (html/references.h),
// UTF-8 or UTF-16. Malformed markup never fails: what can be read is read.
// Comments, CDATA sections, declarations, processing instructions and what
// scripts and style sheets hold are never told; what an element means is
// for the visitor to know.
#ifndef INKBINDER_HTML_MARKUP_H_
#define INKBINDER_HTML_MARKUP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/limits.h"

namespace inkbinder::html {

// How a document's bytes are encoded: told by its byte order mark, else by
// the shape of its first character ("<" as two bytes), else UTF-8.
enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

// What reading markup tells, in document order. Names are in lower case,
// and empty when longer than kMaxKeptMarkupName. Offsets are of the
// document's bytes as written. Text comes in pieces of some kMarkupPiece
// bytes (a reference may take a few more), a character possibly split
// between two.
class MarkupVisitor {
 public:
  virtual ~MarkupVisitor() = default;

  // The document's encoding, before anything else.
  virtual void Start(Encoding /*encoding*/) {}
  // A start tag `name` begins; returns whether its attribute values are
  // wanted (StartValue is asked only then).
  virtual bool StartTag(std::string_view /*name*/) { return false; }
  // A value of the attribute `attr` begins, its text as written at `raw`
  // (after the quote); returns whether its text is wanted.
  virtual bool StartValue(std::string_view /*attr*/, uint64_t /*raw*/) {
    return false;
  }
  // A piece of the wanted value's text, references decoded.
  virtual void ValueText(std::string_view /*text*/) {}
  // The wanted value ends; its text as written ends before `raw`.
  virtual void EndValue(uint64_t /*raw*/) {}
  // The start tag `name` ends: written "/>" when `self_closing`.
  virtual void EndStartTag(std::string_view /*name*/, bool /*self_closing*/) {}
  // An end tag `name`.
  virtual void EndTag(std::string_view /*name*/) {}
  // A piece of the text between tags, references decoded; only told when
  // MarkupOptions::text asks for it.
  virtual void Text(std::string_view /*text*/) {}
  // The document ends inside markup begun by the "<" at `raw`: a tag, a
  // comment or a declaration that never closes.
  virtual void Unclosed(uint64_t /*raw*/) {}
};

struct MarkupOptions {
  // Whether the text between tags is told (MarkupVisitor::Text); without,
  // it is passed over as fast as the bytes can be looked at.
  bool text = false;
  // A file is read through a buffer of this size.
  size_t buffer_size = kPageBufferSize;
  // The encoding, when it is known: no byte order mark is looked for.
  std::optional<Encoding> encoding = std::nullopt;
};

// Reads the document `doc` for `visitor`. Never fails.
void ReadMarkup(std::string_view doc, MarkupVisitor& visitor,
                const MarkupOptions& options = {});
// Reads the document in `file` for `visitor`, once, through a buffer.
// Fails with the read error.
Result<void> ReadMarkup(const File& file, MarkupVisitor& visitor,
                        const MarkupOptions& options = {});

// Hands `sink`, in pieces of some kValueReadBackPiece bytes, the text of
// the value written at [raw_offset, raw_offset + raw_length) of `doc` (or
// `file`) in `encoding`, its references decoded as when it was read. Fails
// with the read error or the sink's.
using ValueSink = std::function<Result<void>(std::string_view piece)>;
Result<void> ReadValueBack(std::string_view doc, Encoding encoding,
                           uint64_t raw_offset, uint64_t raw_length,
                           const ValueSink& sink);
Result<void> ReadValueBack(const File& file, Encoding encoding,
                           uint64_t raw_offset, uint64_t raw_length,
                           const ValueSink& sink);

// The part of a name after its last ":" ("svg:image" is "image").
std::string_view LocalName(std::string_view name);

// Whether the "<" at `at` of `text` opens markup as this reader reads it:
// a letter, "/", "!" or "?" follows it.
bool OpensMarkup(std::string_view text, size_t at);

}  // namespace inkbinder::html

#endif  // INKBINDER_HTML_MARKUP_H_
