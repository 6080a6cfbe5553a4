// Test-only: the properties each fuzz target checks, shared by the thin
// libFuzzer wrappers under fuzz/ and by the test that replays the saved
// crash inputs under fuzz/regressions/. Each check returns "" when the input
// passes and otherwise a description of the fault; none of them aborts.
#ifndef INKBINDER_TESTING_FUZZ_CHECKS_H_
#define INKBINDER_TESTING_FUZZ_CHECKS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkbinder::testing {

// XML tokenizer and record decoders: tokens written back out tokenize to
// the same tokens and decode to the same records; errors are one line and
// quote at most kMaxQuotedBytes of the document; read
// from a file through buffers as small as one byte, the document gives the
// same tokens, records and errors as held in memory.
std::string CheckXml(std::string_view data);

// zip::Reader over the bytes as an archive: every entry read to its end
// (with a bounded total), never past its recorded size, CRC-32 and size
// agreeing at the end, errors sticky and one line, Mode() consistent; read
// whole, an entry gets the same bytes and verified stream, or the same
// error, as streamed.
std::string CheckZipReader(std::string_view data);

// FindImageReference agrees with the slow model (short inputs) and with
// RE2 (any input); a result is a one-line substring of the input; the scan
// fed in small pieces, and getImage reading the text from a file through
// small buffers, find the same (getImage refusing, with a bounded message,
// a reference longer than kMaxImageReference).
std::string CheckPageScan(std::string_view data);

// The lenient markup reader (html/markup.h) in both its uses. The picture
// reader (epub/pictures.h): each reference keeps no more than its bound,
// reads back whole to its length and hash, as a URL resolves inside the
// book or not at all, and a data: URL's body decodes in pieces as a model
// decodes it whole. The text reader: every event, text included, the same
// read from a file through small buffers as held in memory, no piece of
// text over its bound, and a description's plain text (cbz/comic_fields.h)
// never longer than the markup.
std::string CheckMarkup(std::string_view data);

// FlagSet over the NUL-separated pieces (program name, then arguments),
// declared as the program does (two string options, two boolean ones), against
// an independent model of the option rules; Usage() is fixed and unaffected by
// parsing.
std::string CheckFlags(std::string_view data);

// The whole conversion of the bytes as an EPUB inside a scratch directory:
// failures carry 66 or 73 and a message quoting at most kMaxQuotedBytes of
// the book, the output exists exactly when
// the status says so, one extraction directory is made, and nothing is
// written outside the scratch directory. One book in eight is converted
// again with one of its allocations failing (testing/failing_allocation.h):
// it ends as without the failure, or fails with 66 or 73 and "...: cannot
// allocate memory", the output as it was and no new file beside it. The
// scratch contents are removed.
std::string CheckConvert(std::string_view data);

// cbz::ReadPictureSize over the bytes as a picture: a size in range, the
// same when the bytes come in pieces as small as one byte (with a bounded
// number of reads) and when bytes follow the header.
std::string CheckPictureSize(std::string_view data);

// zip::Writer then zip::Reader over the entries DecodeRoundTripInput
// makes of the bytes: names and data come back identical. The reader also
// reads the same entries back from the independent test builder's archive.
std::string CheckZipRoundTrip(std::string_view data);

// The entries a round-trip input stands for, and its inverse. Layout per
// entry: name length (1 byte), name, data length (2 bytes, little-endian),
// data; a length running past the end takes what is left. At most 16
// entries; any rest is ignored.
std::vector<std::pair<std::string, std::string>> DecodeRoundTripInput(
    std::string_view data);
std::string EncodeRoundTripInput(
    const std::vector<std::pair<std::string, std::string>>& entries);

struct FuzzTarget {
  const char* name;  // "xml_fuzzer": fuzz/xml_fuzzer.cc
  std::string (*check)(std::string_view data);
};

// Every target, in a fixed order.
const std::vector<FuzzTarget>& FuzzTargets();

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_FUZZ_CHECKS_H_
