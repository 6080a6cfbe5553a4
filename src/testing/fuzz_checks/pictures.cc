/*
 * Runs the picture reader over arbitrary bytes and returns a description of the first fault, or an
 * empty string when none is found. The bytes are read from memory first, and each reference
 * reported is checked against them: its limits, its place, its value read back, and what the URL
 * code makes of it. The same bytes are then read from a file through buffers of several sizes, and
 * must yield the same references in the same order.
 */
#include "epub/pictures.h"

#include <string>
#include <vector>

#include "base/path.h"
#include "epub/url.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"

namespace inkbinder::testing {
namespace {

using fuzz::kBufferSizes;
using fuzz::MemoryFile;
using fuzz::Quoted;

// What a reference tells, to compare readings.
std::string Describe(const epub::PictureReference& r) {
  // Two references count as equal when these strings match, so a field left out here would escape
  // the comparison between the passes.
  return std::to_string(static_cast<int>(r.element)) + " " + Quoted(r.value) +
         " " + std::to_string(r.length) + " " + std::to_string(r.hash) + " " +
         Quoted(r.type) + " @" + std::to_string(r.raw_offset) + "+" +
         std::to_string(r.raw_length);
}

// Each reference's own properties, and its value read back whole.
std::string CheckReference(std::string_view data,
                           const epub::PictureReference& r) {
  if (r.value.size() > epub::kMaxKeptReference) {
    return "a value of " + std::to_string(r.value.size()) + " bytes kept";
  }
  if (r.type.size() > epub::kMaxKeptType) {
    return "a type of " + std::to_string(r.type.size()) + " bytes kept";
  }
  // A value may be shorter than its full length only when it was cut at the limit: for a length of
  // 10 it must hold 10 bytes, unless the limit itself is below 10.
  if (r.length < r.value.size() ||
      (r.length > r.value.size() && r.value.size() < epub::kMaxKeptReference)) {
    return "a value of " + std::to_string(r.length) + " bytes kept as " +
           std::to_string(r.value.size());
  }
  if (r.raw_offset + r.raw_length > data.size()) {
    return "a value lying past the end: " + Describe(r);
  }
  std::string back;
  auto read = epub::ReadReferenceBack(
      data, r, [&](std::string_view piece) -> Result<void> {
        back += piece;
        return {};
      });
  // The kept value may be a cut prefix, so the text read back must have the full length and begin
  // with that prefix.
  if (!read || back.size() != r.length || !back.starts_with(r.value)) {
    return "read back as " + Quoted(back) + ": " + Describe(r);
  }
  // This is 64-bit FNV-1a over the text read back, so it covers bytes the kept value may lack. The
  // cast stops bytes from 0x80 up being sign-extended into the upper bits.
  uint64_t hash = 14695981039346656037ULL;
  for (char c : back) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  if (hash != r.hash) return "the hash is not the value's: " + Describe(r);

  // A path reference resolves inside the book or not at all.
  const epub::ParsedUrl url = epub::ParseUrl(r.value);
  if (url.kind == epub::UrlKind::kPath) {
    if (url.path.empty()) return "an empty path from " + Quoted(r.value);
    if (auto file = epub::ResolveInBook(url.path, "/book/OPS/x", "/book");
        file && !path::IsInside(*file, "/book")) {
      return Quoted(r.value) + " resolves out of the book: " + Quoted(*file);
    }
  }
  if (url.kind == epub::UrlKind::kData) {
    if (auto header = epub::ParseDataUrlHeader(r.value)) {
      epub::DataUrlDecoder decoder(header->base64);
      std::string out;
      // The header's offset was found in the kept value but holds for the whole text, which begins
      // with that value.
      decoder.Feed(std::string_view(back).substr(header->data_offset), &out);
      decoder.Finish(&out);
      if (out.size() > back.size()) {
        return "data: decoded into more bytes than it has: " + Describe(r);
      }
    }
  }
  return "";
}

}  // namespace

std::string CheckPictures(std::string_view data) {
  std::vector<std::string> whole;
  std::string fault;
  epub::ReadPictures(data, [&](const epub::PictureReference& r) {
    if (fault.empty()) fault = CheckReference(data, r);
    whole.push_back(Describe(r));
    // Half the objects show a picture, by their value's length.
    return r.length % 2 == 0;
  });
  if (!fault.empty()) return fault;

  // Read from a file through small buffers, the same references.
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    std::vector<std::string> streamed;
    auto read = epub::ReadPictures(
        file,
        [&](const epub::PictureReference& r) {
          streamed.push_back(Describe(r));
          // The answer must follow the same rule as in the memory pass, or the two lists could
          // differ for that reason alone.
          return r.length % 2 == 0;
        },
        size);
    if (!read) return "read " + Quoted(read.error().message);
    if (streamed != whole) {
      return "through a " + std::to_string(size) + "-byte buffer, " +
             std::to_string(streamed.size()) + " references against " +
             std::to_string(whole.size()) +
             (streamed.empty() ? "" : ", first " + streamed[0]);
    }
  }
  return "";
}

}  // namespace inkbinder::testing
