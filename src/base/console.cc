#include "base/console.h"

#include <errno.h>
#include <unistd.h>

#include "base/utf8.h"

namespace inkbinder {
namespace {

// "\xNN": what the escape of one byte takes.
constexpr size_t kByteEscapeWidth = 4;
// The C1 control characters, which terminals act on as they do on C0.
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;
constexpr char kDelete = 0x7F;

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == kDelete;
}

}  // namespace

void PrintErr(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    ssize_t put = ::write(STDERR_FILENO, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
}

ShownUnit ConsoleUnit(std::string_view text) {
  const char c = text.front();
  if (c == '\n' || c == '\r') return {1, 2};
  if (IsControl(c)) return {1, kByteEscapeWidth};
  const utf8::Decoded decoded = utf8::DecodeRune(text);
  if (!decoded.valid) return {1, kByteEscapeWidth};
  if (decoded.rune >= kFirstC1 && decoded.rune <= kLastC1) {
    return {decoded.size, decoded.size * kByteEscapeWidth};
  }
  return {decoded.size, decoded.size};
}

void AppendShown(std::string* out, std::string_view text, ShownWidth width) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    const ShownUnit unit = width(text);
    const char c = text.front();
    if (unit.width == unit.size) {
      out->append(text.substr(0, unit.size));
    } else if (unit.size == 1 && unit.width == 2) {
      *out += '\\';
      *out += c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : c;
    } else {
      for (size_t i = 0; i < unit.size; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out->append({'\\', 'x', kHex[b >> 4], kHex[b & 0xF]});
      }
    }
    text.remove_prefix(unit.size);
  }
}

std::string ConsoleLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  AppendShown(&line, text, ConsoleUnit);
  return line;
}

}  // namespace inkbinder
