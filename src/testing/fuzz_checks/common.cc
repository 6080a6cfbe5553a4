#include "testing/fuzz_checks/common.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "base/excerpt.h"

namespace inkbinder::testing::fuzz {
namespace {

// The most an error text adds to the book text it quotes: its own words, a
// line number, a system error's reason, the marks of cut texts.
constexpr size_t kMessageOverhead = 256;

}  // namespace

// Inputs are shown in fault descriptions with every unprintable byte
// escaped, cut to a readable length.
std::string Escape(std::string_view s, size_t limit) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > limit) out += "...";
  return out;
}

std::string Quoted(std::string_view s) { return "\"" + Escape(s) + "\""; }

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// "" when `message` quotes no more of the book than any message may:
// kMaxQuotedBytes, as it is, or escaped in the quoted values of the XML
// declaration's errors ("\x01": four bytes for one).
std::string CheckErrorLength(std::string_view what,
                             const std::string& message) {
  const size_t quoted =
      (message.starts_with("xml: ") ? 4 : 1) * kMaxQuotedBytes;
  if (message.size() <= kMessageOverhead + quoted) return "";
  return std::string(what) + ": error of " + std::to_string(message.size()) +
         " bytes quotes more than " + std::to_string(kMaxQuotedBytes) +
         " bytes of the input: " + Quoted(message);
}

// "" when `message` is a usable error text: not empty, on one line and of
// bounded length.
std::string CheckErrorText(std::string_view what, const std::string& message) {
  if (message.empty()) return std::string(what) + ": empty error message";
  if (HasLineBreak(message)) {
    return std::string(what) + ": error is not one line: " + Quoted(message);
  }
  return CheckErrorLength(what, message);
}

// A memfd holding `data`, open as an inkbinder::File whose path reopens it.
File MemoryFile(std::string_view data) {
  const int fd = memfd_create("inkbinder-fuzz", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  File file(fd, "/proc/self/fd/" + std::to_string(fd));
  if (!file.WriteAll(data.data(), data.size())) std::abort();
  return file;
}

}  // namespace inkbinder::testing::fuzz
