#include "html/references.h"

#include <cstdint>

#include "base/limits.h"
#include "base/utf8.h"

namespace inkbinder::html {
namespace {

// The largest character, and the surrogates, which are none.
constexpr uint64_t kLastCharacter = 0x10FFFF;
constexpr uint64_t kFirstSurrogate = 0xD800;
constexpr uint64_t kLastSurrogate = 0xDFFF;

bool IsLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char d, bool hex) {
  if (IsDigit(d)) return d - '0';
  const char lower = static_cast<char>(d | 0x20);
  if (hex && lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<char32_t> CharacterReference(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U'\u00a0';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char d : digits) {
    const int v = DigitValue(d, hex);
    if (v < 0) return std::nullopt;
    // Digits beyond the largest character change nothing.
    if (n <= kLastCharacter) n = n * (hex ? 16 : 10) + static_cast<uint64_t>(v);
  }
  if (n == 0 || n > kLastCharacter ||
      (n >= kFirstSurrogate && n <= kLastSurrogate)) {
    return utf8::kReplacement;
  }
  return static_cast<char32_t>(n);
}

void ReferenceDecoder::Put(char c, std::string* out) {
  if (!open_) {
    if (c == '&') {
      open_ = true;
      name_.clear();
    } else {
      *out += c;
    }
    return;
  }
  if (c == ';') {
    open_ = false;
    if (const std::optional<char32_t> rune = CharacterReference(name_)) {
      utf8::AppendRune(*out, *rune);
    } else {
      *out += '&';
      *out += name_;
      *out += ';';
    }
    return;
  }
  if ((IsLetter(c) || IsDigit(c) || c == '#') &&
      name_.size() < kMaxReferenceName) {
    name_ += c;
    return;
  }
  Flush(out);
  Put(c, out);
}

void ReferenceDecoder::Finish(std::string* out) {
  if (open_) Flush(out);
}

void ReferenceDecoder::Flush(std::string* out) {
  open_ = false;
  *out += '&';
  *out += name_;
}

std::string DecodeReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ReferenceDecoder decoder;
  for (char c : text) decoder.Put(c, &out);
  decoder.Finish(&out);
  return out;
}

}  // namespace inkbinder::html
