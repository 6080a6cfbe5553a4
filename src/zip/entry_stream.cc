// Reader's entry reads: streamed through OpenEntry, or whole into a buffer.
#include "zip/entry_stream.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/buffer.h"
#include "base/limits.h"
#include "zip/format.h"
#include "zip/reader.h"
#include "zip/reader_io.h"

namespace inkbinder::zip {

Result<std::unique_ptr<EntryReader>> Reader::OpenEntry(const Entry& entry) {
  auto data_offset = DataOffset(entry);
  if (!data_offset) return std::unexpected(data_offset.error());
  // Encrypted data cannot be read without a password scheme we lack.
  if ((entry.method != kMethodStore && entry.method != kMethodDeflate) ||
      (entry.flags & kFlagEncrypted)) {
    return Fail(kErrAlgorithm);
  }
  auto stream = std::make_unique<EntryStream>(file_.fd(), file_.path(), entry,
                                              *data_offset);
  if (auto ready = stream->Init(); !ready)
    return std::unexpected(ready.error());
  return stream;
}

bool Reader::FitsWhole(const Entry& entry, size_t limit) {
  return (entry.method == kMethodDeflate || entry.method == kMethodStore) &&
         !(entry.flags & kFlagEncrypted) && entry.uncompressed_size <= limit &&
         entry.compressed_size <= limit + limit / kWholeEntryOverheadDivisor +
                                      kWholeEntryOverheadBytes;
}

uint64_t Reader::WholeBufferSize(const Entry& entry) {
  return entry.uncompressed_size +
         (entry.method == kMethodDeflate
              ? std::min<uint64_t>(entry.compressed_size, kChunk)
              : 0);
}

Result<std::optional<VerifiedStream>> Reader::ReadWhole(
    const Entry& entry, std::span<char> buffer) const {
  const auto usize = static_cast<size_t>(entry.uncompressed_size);
  return ReadWholeInto(entry, buffer.subspan(usize), buffer.first(usize));
}

Result<std::optional<VerifiedStream>> Reader::ReadWhole(
    const Entry& entry, std::string& scratch, std::string& out) const {
  // Every byte of each buffer is overwritten before it is used, so the old
  // content is dropped first rather than copied when a buffer grows.
  scratch.clear();
  if (entry.method == kMethodDeflate) {
    ResizeForOverwrite(scratch, static_cast<size_t>(entry.compressed_size));
  }
  out.clear();
  ResizeForOverwrite(out, static_cast<size_t>(entry.uncompressed_size));
  return ReadWholeInto(entry, scratch, out);
}

Result<std::optional<VerifiedStream>> Reader::ReadWholeInto(
    const Entry& entry, std::span<char> compressed_buffer,
    std::span<char> out) const {
  auto data_offset = DataOffset(entry);
  if (!data_offset) return std::unexpected(data_offset.error());
  if ((entry.method != kMethodStore && entry.method != kMethodDeflate) ||
      (entry.flags & kFlagEncrypted)) {
    return Fail(kErrAlgorithm);
  }
  EntryStream stream(file_.fd(), file_.path(), entry, *data_offset);
  std::string_view compressed;
  const auto csize = static_cast<size_t>(entry.compressed_size);
  if (entry.method == kMethodDeflate && compressed_buffer.size() >= csize) {
    // The compressed data is read in one piece when it fits, else in
    // chunks, and inflated by the same code as a streamed entry: whole
    // reads and streams reach the same verdict.
    auto got = PreadFull(file_.fd(), file_.path(), compressed_buffer.data(),
                         csize, *data_offset);
    if (!got) return std::unexpected(got.error());
    // A file that shrank since it was opened: the stream would run out.
    compressed = std::string_view(compressed_buffer.data(), *got);
  }
  if (auto ready = stream.Init(compressed, compressed_buffer); !ready) {
    return std::unexpected(ready.error());
  }
  // Once the recorded size is filled, one spare byte shows whether the data
  // really ends there.
  size_t filled = 0;
  char spare;
  for (;;) {
    const bool full = filled == out.size();
    auto got = stream.Read(full ? &spare : out.data() + filled,
                           full ? 1 : out.size() - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return stream.Verified();
}

}  // namespace inkbinder::zip
