/*
 * Presents a document as a window of unread bytes that Fill extends and Skip shortens. For a file,
 * Fill slides the unread tail to the front of the buffer and reads at the matching offset; in
 * memory the window is complete from the start. Line ends are counted lazily, at the latest just
 * before their bytes are dropped.
 */
#include "xml/input.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/read_at.h"

namespace inkbinder::xml {

Input::Input(std::string_view doc)
    : data_(doc.data()), end_(doc.size()), ended_(true) {}

// Adding the lookahead guarantees that a full buffer satisfies the largest Peek, even with a
// buffer size of 0 or 1.
Input::Input(File file, size_t buffer_size)
    : file_(std::move(file)),
      buffer_(std::make_unique_for_overwrite<char[]>(
          std::max<size_t>(buffer_size, 1) + kMaxLookahead)),
      capacity_(std::max<size_t>(buffer_size, 1) + kMaxLookahead),
      data_(buffer_.get()) {}

Result<Input> Input::Open(const std::string& path, size_t buffer_size) {
  auto file = File::Open(path, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  return Input(*std::move(file), buffer_size);
}

Result<Input> Input::Reopen() const {
  if (in_memory()) return Input(std::string_view(data_, end_));
  const int fd = dup(file_.fd());
  if (fd < 0) return std::unexpected(SystemError("dup", file_.path(), errno));
  // The constructor adds the lookahead again, so it is taken off here; otherwise the buffer would
  // grow with each reopening.
  return Input(File(fd, file_.path()), capacity_ - kMaxLookahead);
}

bool Input::Fill() {
  if (ended_) return false;
  if (pos_ > 0) {
    // What was read is dropped; its line ends are counted first.
    countLines(base_ + pos_);
    // Source and target may overlap, hence memmove. With pos_ 3 and end_ 10, seven bytes move to
    // the front and base_ grows by 3, so Offset() stays the same.
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    base_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == capacity_) return true;  // full: the caller has its bytes
  auto got =
      ReadAt(file_, buffer_.get() + end_, capacity_ - end_, base_ + end_);
  if (!got) {
    error_ = got.error();
    // A failed read is final: later calls return false at once and error_ keeps its value.
    ended_ = true;
    return false;
  }
  if (*got == 0) {
    ended_ = true;
    return false;
  }
  end_ += *got;
  return true;
}

void Input::countLines(uint64_t to) {
  if (to <= counted_) return;
  const char* from = data_ + (counted_ - base_);
  const size_t n = static_cast<size_t>(to - counted_);
  if (std::memchr(from, '\r', n) == nullptr) {
    // memchr skips long lines quickly.
    const char* end = from + n;
    for (const char* p = from;; ++p) {
      p = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (p == nullptr) break;
      ++line_ends_;
    }
    // An LF right after a CR ends no line of its own.
    if (cr_before_ && from[0] == '\n') --line_ends_;
    cr_before_ = false;
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (from[i] == '\r' || (from[i] == '\n' && !cr_before_)) ++line_ends_;
      cr_before_ = from[i] == '\r';
    }
  }
  counted_ = to;
}

size_t Input::Line() {
  const std::string_view next = Peek(1);
  countLines(Offset());
  // A CR right before the position ends its line only if no LF follows.
  const bool crlf_split = cr_before_ && !next.empty() && next[0] == '\n';
  return 1 + line_ends_ - (crlf_split ? 1 : 0);
}

Result<std::string> Input::ReadBack(uint64_t offset, size_t n) const {
  // In memory base_ stays 0, so the offset indexes the data directly. Nothing checks the range
  // here: the caller must ask for bytes inside the document.
  if (in_memory()) return std::string(data_ + offset, n);
  return ReadRange(file_, offset, n);
}

Result<void> Input::ReadBack(uint64_t offset, size_t n, char* out) const {
  if (in_memory()) {
    std::memcpy(out, data_ + offset, n);
    return {};
  }
  // A read may deliver less than asked, so it repeats until n bytes are there; zero bytes before
  // that means the file is too short.
  for (size_t done = 0; done < n;) {
    auto got = ReadAt(file_, out + done, n - done, offset + done);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return Fail("unexpected EOF");
    done += *got;
  }
  return {};
}

}  // namespace inkbinder::xml
