// Test-only: what every fuzz check shares: inputs shown escaped in fault
// descriptions, the checks on error texts, and in-memory files that reopen
// by path. The checks themselves live one target a file beside this.
#ifndef INKBINDER_TESTING_FUZZ_CHECKS_COMMON_H_
#define INKBINDER_TESTING_FUZZ_CHECKS_COMMON_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/file.h"

namespace inkbinder::testing::fuzz {

// `s` with every unprintable byte and backslash escaped, cut to `limit`
// bytes with "..." marking the cut.
std::string Escape(std::string_view s, size_t limit = 200);

// Escape(s) in double quotes.
std::string Quoted(std::string_view s);

bool HasLineBreak(std::string_view s);

// "" when `message` quotes no more of the book than any message may:
// kMaxQuotedBytes, as it is, or escaped in the quoted values of the XML
// declaration's errors ("\x01": four bytes for one); else the fault.
std::string CheckErrorLength(std::string_view what, const std::string& message);

// "" when `message` is a usable error text: not empty, on one line and of
// bounded length; else the fault.
std::string CheckErrorText(std::string_view what, const std::string& message);

// A memfd holding `data`, open as an inkbinder::File whose path reopens it.
// Aborts when the memfd cannot be made or written.
File MemoryFile(std::string_view data);

// Buffer sizes the streaming paths are checked with: with the small ones,
// every token, name, reference and line end straddles a boundary somewhere.
inline constexpr size_t kBufferSizes[] = {1, 2, 3, 7, 64};

}  // namespace inkbinder::testing::fuzz

#endif  // INKBINDER_TESTING_FUZZ_CHECKS_COMMON_H_
