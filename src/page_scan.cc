#include "page_scan.h"

#include <array>
#include <cstring>

namespace inkbinder {
namespace {

constexpr std::string_view kImgOpen = "<img";
constexpr std::string_view kSrc = "src=";

bool isQuote(char c) { return c == '"' || c == '\''; }

// Bytes that change the state of a line while no "src=" is under way: the
// others are passed over in a tight loop.
constexpr auto kMatters = [] {
  std::array<bool, 256> table{};
  for (char c : {'\n', '"', '\'', '>', kSrc[0]}) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

}  // namespace

// The backtracking engine's preferences, read off the expression: the
// leftmost start wins, and if any "<img" on a line can start a match, the
// first one on that line can too (its ".+" simply runs further), so only
// the line's first "<img" counts. The greedy ".+" then takes the latest
// "src=" + quote at least one byte past "<img" for which the rest fits:
// the lazy capture ends at the first quote at least one byte into it, and
// ".+?>" needs a ">" at least two bytes past that quote on the same line.
// Quotes, ">" and candidates are tracked as the bytes go by.
bool ImageReferenceScanner::Feed(std::string_view piece) {
  if (settled_) return true;
  size_t i = 0;
  while (i < piece.size()) {
    if (!inLine_) {
      // Looking for "<img", which may straddle pieces.
      if (imgMatched_ == 0) {
        const void* lt = std::memchr(piece.data() + i, '<', piece.size() - i);
        if (lt == nullptr) break;
        i = static_cast<size_t>(static_cast<const char*>(lt) - piece.data());
      }
      const char c = piece[i++];
      if (c == kImgOpen[imgMatched_]) {
        if (++imgMatched_ == kImgOpen.size()) {
          imgMatched_ = 0;
          inLine_ = true;
          img_ = offset_ + i - kImgOpen.size();
        }
      } else {
        imgMatched_ = c == '<' ? 1 : 0;
      }
      continue;
    }
    for (; i < piece.size(); ++i) {
      if (srcMatched_ == 0 && !kMatters[static_cast<unsigned char>(piece[i])]) {
        continue;
      }
      if (piece[i] == '\n') {
        if (endLine()) return true;
        ++i;
        break;
      }
      step(piece[i], offset_ + i);
    }
  }
  offset_ += piece.size();
  return false;
}

void ImageReferenceScanner::step(char c, uint64_t pos) {
  if (isQuote(c)) {
    // This quote closes the open candidate if it lies two bytes past the
    // candidate's own quote or further.
    if (open_ && *open_ + kSrc.size() + 2 <= pos) {
      // Those already waiting are all validated by any later ">", the
      // latest winning: only it needs keeping.
      if (waitingCount_ == 2) {
        waiting_[0] = waiting_[1];
        waitingCount_ = 1;
      }
      waiting_[waitingCount_++] = {*open_, pos};
      open_.reset();
    }
    if (srcMatched_ == kSrc.size()) {
      const uint64_t src = pos - kSrc.size();
      // ".+" takes at least one byte after "<img".
      if (src > img_ + kImgOpen.size()) open_ = src;
    }
  } else if (c == '>') {
    size_t valid = 0;
    while (valid < waitingCount_ && waiting_[valid].close + 2 <= pos) ++valid;
    if (valid > 0) {
      best_ = waiting_[valid - 1];
      waitingCount_ -= valid;
      if (waitingCount_ > 0) waiting_[0] = waiting_[valid];
    }
  }
  if (srcMatched_ < kSrc.size() && c == kSrc[srcMatched_]) {
    ++srcMatched_;
  } else {
    srcMatched_ = c == kSrc[0] ? 1 : 0;
  }
}

bool ImageReferenceScanner::endLine() {
  if (best_) {
    const uint64_t value = best_->src + kSrc.size() + 1;
    match_ = Span{value, best_->close - value};
    settled_ = true;
    return true;
  }
  inLine_ = false;
  srcMatched_ = 0;
  open_.reset();
  waitingCount_ = 0;
  return false;
}

void ImageReferenceScanner::Finish() {
  if (!settled_ && inLine_) endLine();
  settled_ = true;
}

}  // namespace inkbinder
