/*
 * Pairs fuzz target names with the checks they run, in a table that is built on the first call and
 * handed out by reference from then on.
 */
#include "testing/fuzz_checks.h"

namespace inkbinder::testing {

const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"xml_fuzzer", CheckXml},
      {"zip_reader_fuzzer", CheckZipReader},
      {"page_scan_fuzzer", CheckPageScan},
      {"flags_fuzzer", CheckFlags},
      {"convert_fuzzer", CheckConvert},
      {"zip_roundtrip_fuzzer", CheckZipRoundTrip},
      {"picture_size_fuzzer", CheckPictureSize},
      {"markup_fuzzer", CheckMarkup},
  };
  return targets;
}

}  // namespace inkbinder::testing
