// The bytes of an XML document as the tokenizer reads them: held in memory,
// or read from a file through a buffer of fixed size, so that a document of
// any length costs the same memory. It numbers lines for error messages and
// reads back bytes it has already let go of. It knows nothing of XML.
#ifndef INKBINDER_XML_INPUT_H_
#define INKBINDER_XML_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/limits.h"

namespace inkbinder::xml {

class Input {
 public:
  // The most bytes Peek promises beyond the current position.
  static constexpr size_t kMaxLookahead = kMaxInputLookahead;

  // A document held in memory; `doc` must outlive the input.
  explicit Input(std::string_view doc);

  // The document in `file` from offset 0 on, read through a buffer of
  // `buffer_size` bytes (at least 1) plus the lookahead. The file's own
  // position is left alone.
  Input(File file, size_t buffer_size);

  Input(Input&&) = default;
  Input& operator=(Input&&) = default;

  // Opens the file at `path` as an input. Fails with "open PATH: reason".
  static Result<Input> Open(const std::string& path,
                            size_t buffer_size = kDefaultBufferSize);

  // A new input reading the same document from its start, through a buffer
  // of the same size (a file's descriptor duplicated). Fails with
  // "dup PATH: reason".
  Result<Input> Reopen() const;

  // The bytes at hand from the current position on; empty when none are.
  std::string_view Window() const { return {data_ + pos_, end_ - pos_}; }

  // Reads more of the document into the window, keeping what it holds.
  // False when the document has ended, or a read failed (see error()).
  bool Fill();

  // The window after reading until it holds at least `n` bytes or all that
  // is left of the document; `n` is at most kMaxLookahead.
  std::string_view Peek(size_t n) {
    while (end_ - pos_ < n && Fill()) {
    }
    return Window();
  }

  // Moves past `n` bytes of the window.
  void Skip(size_t n) { pos_ += n; }

  // The offset of the current position in the document.
  uint64_t Offset() const { return base_ + pos_; }

  // The line of the current position, counting from 1; a line ends with
  // LF, CR LF or a lone CR. May read one byte ahead.
  size_t Line();

  // The `n` bytes at `offset`, even those the window no longer holds.
  // Fails with the read error.
  Result<std::string> ReadBack(uint64_t offset, size_t n) const;
  // The same into `out`, which has room for them.
  Result<void> ReadBack(uint64_t offset, size_t n, char* out) const;

  // True for a document held in memory: the window then holds all of it and
  // views into it stay valid as long as the document does.
  bool in_memory() const { return !file_.is_open(); }

  // The read failure that ended the input early, if any.
  const std::optional<Error>& error() const { return error_; }

 private:
  // Counts the line ends before offset `to`, which the window holds.
  void countLines(uint64_t to);

  File file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  const char* data_ = nullptr;  // the window's bytes are data_[pos_, end_)
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t base_ = 0;  // the document offset of data_[0]
  bool ended_ = false;
  std::optional<Error> error_;
  // Line ends before counted_; each CR counts, and each LF not right after
  // a CR (cr_before_ tells whether the byte before counted_ is one).
  uint64_t counted_ = 0;
  size_t line_ends_ = 0;
  bool cr_before_ = false;
};

}  // namespace inkbinder::xml

#endif  // INKBINDER_XML_INPUT_H_
