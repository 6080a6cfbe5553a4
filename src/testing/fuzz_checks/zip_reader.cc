/*
 * Opens arbitrary bytes as a ZIP archive and checks that its entries are consistent in themselves
 * and read the same in different ways. A refusal to open is fine if its message is a known one.
 * Small entries are streamed twice with different read sizes and, where they fit, also read whole;
 * the outcomes must agree, errors included.
 */
#include <sys/stat.h>

#include "base/file.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"
#include "testing/fuzz_checks/entry_reads.h"
#include "zip/format.h"
#include "zip/reader.h"

namespace inkbinder::testing {
namespace {

using fuzz::CheckErrorText;
using fuzz::EntryOutcome;
using fuzz::kMaxTotalOutput;
using fuzz::MemoryFile;
using fuzz::Quoted;
using fuzz::ReadEntry;

// Entries up to this size are read a second time and compared.
constexpr uint64_t kMaxRereadSize = 64u << 10;

std::string Describe(const EntryOutcome& o) {
  if (o.error) return "error " + Quoted(*o.error);
  return std::to_string(o.data.size()) + " bytes" +
         (o.verified ? ", stream verified" : "");
}

}  // namespace

std::string CheckZipReader(std::string_view data) {
  File file = MemoryFile(data);
  auto reader = zip::Reader::Open(file.path());
  if (!reader) {
    const std::string& message = reader.error().message;
    if (auto fault = CheckErrorText("Open", message); !fault.empty()) {
      return fault;
    }
    if (message != zip::kErrFormat && !message.starts_with("read ")) {
      return "Open: unexpected error " + Quoted(message);
    }
    return "";
  }
  // An entry takes at least one central header in the file, which bounds the count: an archive of
  // 100 bytes can't hold three entries when the header alone takes 46.
  if (reader->entries().size() * zip::kCentralHeaderSize > data.size()) {
    return "more entries than the archive has room for";
  }

  // One budget is shared by the first readings of the entries, which bounds the output of an
  // archive that expands enormously.
  uint64_t budget = kMaxTotalOutput;
  for (size_t i = 0; i < reader->entries().size(); ++i) {
    const zip::Entry& entry = reader->entries()[i];
    const mode_t mode = entry.Mode();
    if ((mode & S_IFMT) == 0) return "Mode() has no file type";
    if (entry.IsDir() != S_ISDIR(mode)) return "IsDir() disagrees with Mode()";
    if (entry.name().ends_with('/') && !S_ISDIR(mode)) {
      return "name ending in / is not a directory";
    }
    if (mode != entry.Mode()) return "Mode() is not stable";

    const bool small = entry.uncompressed_size <= kMaxRereadSize;
    // Even entries are read in 64 KiB chunks, odd ones in small chunks of 1 to 512 bytes: entry 1
    // gets 32 and entry 17 gets 16.
    const size_t chunk = i % 2 == 0 ? 64 * 1024 : 1 + (i * 31) % 512;
    EntryOutcome first;
    if (auto fault = ReadEntry(*reader, entry, chunk, small, &budget, &first);
        !fault.empty()) {
      return fault;
    }
    // The comparisons below need a small entry whose first reading was not stopped.
    if (!small || first.stopped) continue;
    EntryOutcome second;
    // The second reading has a budget of its own, so that what earlier entries used up can't make
    // it end differently from the first.
    uint64_t unlimited = kMaxTotalOutput;
    if (auto fault = ReadEntry(*reader, entry, 1 + (i * 7) % 4096, true,
                               &unlimited, &second);
        !fault.empty()) {
      return fault;
    }
    // How much comes out before an error depends on the read size; the
    // outcome and, for a good entry, the data do not.
    if (first.error != second.error || first.ended != second.ended ||
        (first.ended && first.data != second.data) ||
        first.verified != second.verified) {
      return "entry " + Quoted(entry.name()) +
             " reads differently with another read size";
    }
    // Read whole, the entry gets the stream's verdict: the same bytes and
    // stream, or the same error.
    if (!zip::Reader::FitsWhole(entry, kMaxRereadSize)) continue;
    EntryOutcome whole;
    std::string scratch;
    auto verified = reader->ReadWhole(entry, scratch, whole.data);
    // Puts the result of the whole reading into the same form as a streamed one, so that the two
    // can be compared and described alike.
    if (verified) {
      whole.verified = *verified;
    } else {
      whole.error = verified.error().message;
      whole.data.clear();
    }
    // The errors must match, both being absent included. Without an error the stream must also
    // have reached its end, with equal data and the same verified flag.
    if (whole.error != first.error || (!whole.error && !first.ended) ||
        (!whole.error &&
         (whole.data != first.data || whole.verified != first.verified))) {
      return "entry " + Quoted(entry.name()) + " reads whole as " +
             Describe(whole) + ", streamed as " + Describe(first);
    }
  }
  return "";
}

}  // namespace inkbinder::testing
