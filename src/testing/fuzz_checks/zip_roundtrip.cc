/*
 * Turns arbitrary bytes into a short list of names and contents, stores the list as a ZIP archive
 * in two ways, and checks that the reader returns it unchanged. The first archive comes from the
 * test builder and the second from zip::Writer, and both go through the same comparison. The
 * encoder makes inputs that the decoder turns back into a chosen list, within the limits of its
 * length fields.
 */
#include <algorithm>
#include <span>
#include <vector>

#include "base/file.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"
#include "testing/fuzz_checks/entry_reads.h"
#include "testing/zip_builder.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace inkbinder::testing {
namespace {

using fuzz::EntryOutcome;
using fuzz::kMaxTotalOutput;
using fuzz::MemoryFile;
using fuzz::Quoted;
using fuzz::ReadEntry;

}  // namespace

// An entry is one byte of name length, the name, two bytes of data length with the low one first,
// and the data. The bytes 01 61 02 00 68 69 give an entry "a" holding "hi". Any input decodes to
// something: a length reaching past the end takes what is left, and bytes after the sixteenth
// entry are ignored.
std::vector<std::pair<std::string, std::string>> DecodeRoundTripInput(
    std::string_view data) {
  constexpr size_t kMaxEntries = 16;
  std::vector<std::pair<std::string, std::string>> entries;
  size_t pos = 0;
  while (pos < data.size() && entries.size() < kMaxEntries) {
    const size_t nameLength = static_cast<unsigned char>(data[pos++]);
    std::string name(data.substr(pos, nameLength));
    // The position is held at the end of the input because substr throws when it starts beyond it.
    pos = std::min(data.size(), pos + nameLength);
    size_t dataLength = 0;
    for (int k = 0; k < 2 && pos < data.size(); ++k) {
      dataLength |= static_cast<size_t>(static_cast<unsigned char>(data[pos++]))
                    << (8 * k);
    }
    std::string bytes(data.substr(pos, dataLength));
    pos = std::min(data.size(), pos + dataLength);
    entries.emplace_back(std::move(name), std::move(bytes));
  }
  return entries;
}

// The inverse of DecodeRoundTripInput for up to 16 entries. Names are cut to 255 bytes and data to
// 65535, the most their length fields can express; 5000 bytes of data get the length bytes 88 13.
std::string EncodeRoundTripInput(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [name, bytes] : entries) {
    out += static_cast<char>(std::min<size_t>(name.size(), 0xFF));
    out += name.substr(0, 0xFF);
    const size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += bytes.substr(0, n);
  }
  return out;
}

namespace {

// Reads the archive in `file` back and compares it with `entries`.
std::string CheckReadsBack(
    const File& file,
    const std::vector<std::pair<std::string, std::string>>& entries) {
  auto reader = zip::Reader::Open(file.path());
  if (!reader) return "written archive: " + reader.error().message;
  const std::span<const zip::Entry> got = reader->entries();
  if (got.size() != entries.size()) {
    return std::to_string(got.size()) + " entries read back, " +
           std::to_string(entries.size()) + " written";
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // Entries are compared by position, so their order must survive, and entries with the same
    // name are still told apart.
    if (got[i].name() != entries[i].first) {
      return "entry " + std::to_string(i) + " named " + Quoted(got[i].name()) +
             ", written " + Quoted(entries[i].first);
    }
    uint64_t budget = kMaxTotalOutput;
    EntryOutcome outcome;
    if (auto fault = ReadEntry(*reader, got[i], 4096, true, &budget, &outcome);
        !fault.empty()) {
      return fault;
    }
    // These archives were just built from known entries, so any read error is a fault here.
    if (outcome.error) {
      return "entry " + Quoted(got[i].name()) + ": " + *outcome.error;
    }
    if (outcome.data != entries[i].second) {
      return "entry " + Quoted(got[i].name()) + " reads back different data";
    }
  }
  return "";
}

}  // namespace

std::string CheckZipRoundTrip(std::string_view data) {
  const auto entries = DecodeRoundTripInput(data);

  // The same entries laid out by the independent test builder, with the
  // layout choices (method, data descriptor, host, ZIP64) varied by entry.
  std::vector<FixtureEntry> fixtures;
  for (size_t i = 0; i < entries.size(); ++i) {
    FixtureEntry e = UnixFile(entries[i].first, entries[i].second);
    // Entry 0 with 6 bytes is stored and with 5 bytes deflated, since the sum of index and size
    // decides. The other choices go by index alone, and ZIP64 by an odd number of entries.
    e.deflate = (i + entries[i].second.size()) % 3 != 0;
    e.data_descriptor = i % 2 == 1;
    if (i % 4 == 2) {
      e.host = 0;
      e.external_attrs = 0x20;
    }
    fixtures.push_back(std::move(e));
  }
  const File built = MemoryFile(BuildZip(fixtures, entries.size() % 2 == 1));
  // The builder's archive is checked first, so that a fault of the reader tends to show up before
  // zip::Writer is involved.
  if (auto fault = CheckReadsBack(built, entries); !fault.empty()) {
    return "builder archive: " + fault;
  }

  File file = MemoryFile("");
  {
    // The writer works on `file` through a pointer; this scope ends its life before the file is
    // read back.
    zip::Writer writer(&file);
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& [name, bytes] = entries[i];
      if (auto ok = writer.CreateEntry(name); !ok) {
        return "CreateEntry: " + ok.error().message;
      }
      // Data goes in pieces of varying size, an empty one included.
      const size_t piece = 1 + (i * 97 + bytes.size()) % 1024;
      if (auto ok = writer.Write(bytes.data(), 0); !ok) {
        return "Write: " + ok.error().message;
      }
      // A piece has 1 to 1024 bytes. Entry 0 with 2500 bytes gets pieces of 453, so it is written
      // as five full ones and a last one of 235.
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        if (auto ok = writer.Write(bytes.data() + at, n); !ok) {
          return "Write: " + ok.error().message;
        }
      }
    }
    // A ZIP archive's directory follows its entries, so Finish has to come after the last Write
    // and before the archive is opened.
    if (auto ok = writer.Finish(); !ok) return "Finish: " + ok.error().message;
  }
  return CheckReadsBack(file, entries);
}

}  // namespace inkbinder::testing
