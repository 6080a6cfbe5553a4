#include "page_scan.h"

#include <re2/re2.h>

#include <cerrno>
#include <optional>

#include "base/file.h"
#include "pages.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"
#include "testing/reference_matcher.h"

namespace inkbinder::testing {
namespace {

using fuzz::CheckErrorLength;
using fuzz::kBufferSizes;
using fuzz::MemoryFile;
using fuzz::Quoted;

// The page-scan expression run by RE2, a leftmost-first engine, with every
// byte one character; linear, so it serves as the oracle at any length.
std::optional<std::string> Re2ImageMatch(std::string_view text) {
  static const RE2* const re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return new RE2("<img.+src=(?:\"|')(.+?)(?:\"|')(?:.+?)>", options);
  }();
  std::string capture;
  if (!RE2::PartialMatch(text, *re, &capture)) return std::nullopt;
  return capture;
}

std::string Show(const std::optional<std::string>& match) {
  return match ? Quoted(*match) : std::string("no match");
}

// Inputs up to this length are also run through the cubic model.
constexpr size_t kMaxModelInput = 256;

// The scan fed in pieces, and getImage reading through small buffers, find
// what the scan of the whole text finds.
std::string CheckPageScanStreams(std::string_view data,
                                 const std::optional<std::string>& whole) {
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    const std::string where = " in " + std::to_string(size) + "-byte pieces";
    ImageReferenceScanner scanner;
    for (size_t i = 0; i < data.size(); i += size) {
      if (scanner.Feed(data.substr(i, size))) break;
    }
    scanner.Finish();
    std::optional<std::string> fed;
    if (auto span = scanner.Match()) {
      fed = std::string(data.substr(span->offset, span->length));
    }
    if (fed != whole) {
      return "the scan" + where + " gives " + Show(fed) + ", of the whole " +
             Show(whole);
    }
    const auto read = getImage(file.path(), size);
    // A reference too long to open is not read back: it fails as opening
    // it would.
    if (whole && whole->size() > kMaxImageReference) {
      if (read || read.error().errnum != ENAMETOOLONG) {
        return "getImage" + where + " of a reference of " +
               std::to_string(whole->size()) + " bytes gives " +
               (read ? Show(*read) : Quoted(read.error().message));
      }
      if (auto fault = CheckErrorLength("getImage", read.error().message);
          !fault.empty()) {
        return fault;
      }
      continue;
    }
    const std::optional<std::string> got =
        read ? std::optional<std::string>(*read) : std::nullopt;
    if (got != whole ||
        (!read && read.error().message != "No image in this file")) {
      return "getImage" + where + " gives " +
             (read ? Show(got) : Quoted(read.error().message)) +
             ", the scan of the whole text " + Show(whole);
    }
  }
  return "";
}

}  // namespace

std::string CheckPageScan(std::string_view data) {
  const std::optional<std::string> got = FindImageReference(data);
  if (auto fault = CheckPageScanStreams(data, got); !fault.empty()) {
    return fault;
  }
  if (got) {
    if (got->empty()) return "empty image reference";
    if (got->find('\n') != std::string::npos) {
      return "image reference spans lines: " + Quoted(*got);
    }
    if (data.find(*got) == std::string_view::npos) {
      return "image reference is not part of the input: " + Quoted(*got);
    }
  }
  if (data.size() <= kMaxModelInput) {
    const std::optional<std::string> want = ReferenceImageMatch(data);
    if (got != want) {
      return "FindImageReference gives " + Show(got) + ", the model " +
             Show(want);
    }
  }
  const std::optional<std::string> re2 = Re2ImageMatch(data);
  if (got != re2) {
    return "FindImageReference gives " + Show(got) + ", RE2 " + Show(re2);
  }
  return "";
}

}  // namespace inkbinder::testing
