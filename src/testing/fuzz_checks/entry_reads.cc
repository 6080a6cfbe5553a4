/*
 * Opens one archive entry and pulls it through a single stream, holding each reply against what
 * the entry records. A non-empty return reports a broken promise, while an error that damaged
 * input may rightly cause goes into the outcome and returns an empty string. The outcome must come
 * in fresh, because size and data are added to, and one budget can be shared by several calls,
 * each drawing it down.
 */
#include "testing/fuzz_checks/entry_reads.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "testing/fuzz_checks/common.h"
#include "zip/format.h"

namespace inkbinder::testing::fuzz {
namespace {

bool IsReadError(const std::string& message) {
  return message == zip::kErrChecksum || message == zip::kErrFormat ||
         message == "unexpected EOF" || message.starts_with("flate: ") ||
         message.starts_with("read ");
}

}  // namespace

std::string ReadEntry(zip::Reader& reader, const zip::Entry& entry,
                      size_t chunk, bool keep, uint64_t* budget,
                      EntryOutcome* outcome) {
  auto stream = reader.OpenEntry(entry);
  if (!stream) {
    const std::string& message = stream.error().message;
    if (message != zip::kErrFormat && message != zip::kErrAlgorithm &&
        !message.starts_with("read ")) {
      return "OpenEntry: unexpected error " + Quoted(message);
    }
    outcome->error = message;
    return "";
  }
  std::vector<char> buf(chunk);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    // Tested before a read, not after, so the last read may overshoot the budget by up to a chunk;
    // the subtraction below is capped to keep it from wrapping.
    if (*budget == 0) {
      outcome->stopped = true;
      return "";
    }
    auto got = (*stream)->Read(buf.data(), buf.size());
    if (!got) {
      const std::string& message = got.error().message;
      if (!IsReadError(message)) {
        return "Read: unexpected error " + Quoted(message);
      }
      // An error must stick: asking again has to fail with the same message, not resume or report
      // an end.
      auto again = (*stream)->Read(buf.data(), buf.size());
      if (again || again.error().message != message) {
        return "Read: error " + Quoted(message) + " is not repeated";
      }
      outcome->error = message;
      break;
    }
    if (*got > buf.size()) return "Read: returned more than asked for";
    // Zero means the end, so chunk must be above zero.
    if (*got == 0) {
      outcome->ended = true;
      if (outcome->size != entry.uncompressed_size) {
        return "entry " + Quoted(entry.name()) + " ended after " +
               std::to_string(outcome->size) + " bytes, recorded " +
               std::to_string(entry.uncompressed_size);
      }
      if (crc != entry.crc32) {
        return "entry " + Quoted(entry.name()) + " ended with a wrong CRC-32";
      }
      auto again = (*stream)->Read(buf.data(), buf.size());
      if (!again || *again != 0) return "Read after the end is not 0";
      outcome->verified = (*stream)->Verified();
      if (outcome->verified &&
          (outcome->verified->length != entry.compressed_size ||
           outcome->verified->size != entry.uncompressed_size ||
           outcome->verified->crc32 != entry.crc32)) {
        return "entry " + Quoted(entry.name()) +
               " verified a stream unlike the entry";
      }
      break;
    }
    outcome->size += *got;
    *budget -= std::min<uint64_t>(*budget, *got);
    // Caught as soon as it happens: with 10 bytes recorded and reads of 8, the second read makes
    // 16 and fails here.
    if (outcome->size > entry.uncompressed_size) {
      return "entry " + Quoted(entry.name()) + " gave more than its size " +
             std::to_string(entry.uncompressed_size);
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()),
                static_cast<uInt>(*got));
    if (keep) outcome->data.append(buf.data(), *got);
  }
  // After a read error this covers just the bytes that came before it; a stop on the budget
  // returns earlier and leaves crc at 0.
  outcome->crc = static_cast<uint32_t>(crc);
  return "";
}

}  // namespace inkbinder::testing::fuzz
