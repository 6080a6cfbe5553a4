// The page scan's matcher: finds the image reference that the expression
// `<img.+src=["'](.+?)["'].+?>` selects ("." stops at a line feed) in a page
// fed to it in pieces of any size. It keeps positions, never text, so its
// memory is the same however long the page or its lines; the caller reads
// the reference back from where it lies.
#ifndef INKBINDER_PAGE_SCAN_H_
#define INKBINDER_PAGE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace inkbinder {

class ImageReferenceScanner {
 public:
  // Where the reference lies in the input.
  struct Span {
    uint64_t offset;
    uint64_t length;  // at least 1
    bool operator==(const Span&) const = default;
  };

  // Takes the bytes that follow those fed so far. Returns true once the
  // result is settled: what follows cannot change it and need not be fed.
  bool Feed(std::string_view piece);

  // Ends the input, settling the result.
  void Finish();

  // The reference, once settled; nothing when the page holds none.
  std::optional<Span> Match() const { return match_; }

 private:
  // A "src=" followed by a quote at `src`, and the first quote at least two
  // bytes after that one (which ends the lazy capture), once seen.
  struct Candidate {
    uint64_t src;
    uint64_t close;
  };

  // Feeds one byte at `pos` of a line whose first "<img" is known.
  void step(char c, uint64_t pos);
  // The line ends at `pos` (or the input ends): true when it matched.
  bool endLine();

  uint64_t offset_ = 0;  // of the next byte fed
  bool settled_ = false;
  std::optional<Span> match_;

  // Before the line's first "<img": how much of "<img" ends the input so
  // far.
  size_t imgMatched_ = 0;
  // Within a line from its first "<img" at img_ on.
  bool inLine_ = false;
  uint64_t img_ = 0;
  size_t srcMatched_ = 0;  // how much of "src=" ends the line so far
  // A candidate still waiting for its closing quote: at most one, since
  // the quote after the next "src=" closes it.
  std::optional<uint64_t> open_;
  // Candidates with their closing quote, waiting for a ">" two bytes after
  // it. Any later ">" validates all those whose quote lies two bytes back,
  // and the latest of them wins, so two suffice: the latest closed before
  // the last quote, and the latest closed by it.
  Candidate waiting_[2];
  size_t waitingCount_ = 0;
  // The latest candidate validated by a ">" on this line.
  std::optional<Candidate> best_;
};

}  // namespace inkbinder

#endif  // INKBINDER_PAGE_SCAN_H_
