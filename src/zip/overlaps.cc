// Reader::CheckOverlaps: no two entries share bytes of the archive.
#include <algorithm>
#include <string>
#include <vector>

#include "base/limits.h"
#include "zip/format.h"
#include "zip/reader.h"
#include "zip/reader_io.h"

namespace inkbinder::zip {
namespace {}  // namespace

Result<void> Reader::CheckOverlaps() const {
  // Where each entry begins and how much data it has, in the order of the
  // archive: its local headers are then read going forwards, many to a
  // read when the entries are small.
  struct Span {
    uint64_t offset;
    uint64_t compressed_size;
    auto operator<=>(const Span&) const = default;
  };
  std::vector<Span> spans;
  spans.reserve(static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const Entry& e) { return !e.IsDir(); })));
  for (const Entry& e : entries_) {
    if (!e.IsDir()) spans.push_back({e.local_header_offset, e.compressed_size});
  }
  std::sort(spans.begin(), spans.end());
  std::string window;
  uint64_t window_offset = 0;
  // The end of the furthest-reaching entry so far: an entry starting before
  // it overlaps, and its own header need not be read.
  uint64_t reach = 0;
  for (const Span& s : spans) {
    if (s.offset < reach) return Fail(kErrOverlap);
    // A damaged header is left to OpenEntry; the file's read error is not.
    if (s.offset > file_size_ || file_size_ - s.offset < kLocalHeaderSize) {
      continue;
    }
    if (s.offset < window_offset ||
        s.offset + kLocalHeaderSize > window_offset + window.size()) {
      window.resize(kHeaderReadAhead);
      auto got = PreadFull(file_.fd(), file_.path(), window.data(),
                           window.size(), s.offset);
      if (!got) return std::unexpected(got.error());
      window.resize(*got);
      window_offset = s.offset;
      if (window.size() < kLocalHeaderSize) continue;  // the file shrank
    }
    auto data_offset = DataOffset(s.offset, s.compressed_size,
                                  window.data() + (s.offset - window_offset));
    if (!data_offset) continue;
    reach = std::max(reach, *data_offset + s.compressed_size);
  }
  return {};
}

}  // namespace inkbinder::zip
