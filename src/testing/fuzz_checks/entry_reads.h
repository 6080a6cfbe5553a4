// Test-only: one ZIP entry read to its end through zip::Reader with every
// call checked (sizes, CRC-32, sticky errors, the verified stream), shared
// by the checks that read archives: the reader's, the conversion's output
// and the round trip's.
#ifndef INKBINDER_TESTING_FUZZ_CHECKS_ENTRY_READS_H_
#define INKBINDER_TESTING_FUZZ_CHECKS_ENTRY_READS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zip/reader.h"

namespace inkbinder::testing::fuzz {

// Bounds the work one input can cause: deflate expands about a thousand
// fold, and many directory records may share one entry's data.
constexpr uint64_t kMaxTotalOutput = 32u << 20;
// Entries up to this size are read a second time and compared.

struct EntryOutcome {
  std::string data;  // kept only when asked for
  uint64_t size = 0;
  uint32_t crc = 0;
  std::optional<std::string> error;
  bool ended = false;    // a Read returned 0
  bool stopped = false;  // the output budget ran out first
  std::optional<zip::VerifiedStream> verified;  // once ended
};

// Reads `entry` with reads of `chunk` bytes, checking every call, into
// `outcome` (its data only when `keep`), taking what comes out from
// `budget` and stopping when that is spent. Returns "" or the fault found.
std::string ReadEntry(zip::Reader& reader, const zip::Entry& entry,
                      size_t chunk, bool keep, uint64_t* budget,
                      EntryOutcome* outcome);

}  // namespace inkbinder::testing::fuzz

#endif  // INKBINDER_TESTING_FUZZ_CHECKS_ENTRY_READS_H_
