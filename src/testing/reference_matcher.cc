#include "testing/reference_matcher.h"

namespace inkbinder::testing {
namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::optional<std::string> ReferenceImageMatch(std::string_view text) {
  const size_t n = text.size();
  for (size_t s = 0; s + 4 <= n; ++s) {  // leftmost start first
    if (text.substr(s, 4) != "<img") continue;
    size_t line_end = text.find('\n', s);
    if (line_end == std::string_view::npos) line_end = n;
    // Greedy ".+": the latest "src=" first; it needs one character after
    // "<img" at least.
    for (size_t e = line_end; e-- > s + 5;) {
      if (e + 5 > line_end || text.substr(e, 4) != "src=") continue;
      if (!IsQuote(text[e + 4])) continue;
      const size_t value = e + 5;
      // Lazy "(.+?)": the earliest closing quote after one character.
      for (size_t c = value + 1; c < line_end; ++c) {
        if (!IsQuote(text[c])) continue;
        // Lazy ".+?>": any ">" at least two past the quote, same line.
        bool closes = false;
        for (size_t g = c + 2; g < line_end && !closes; ++g) {
          closes = text[g] == '>';
        }
        if (closes) return std::string(text.substr(value, c - value));
      }
    }
  }
  return std::nullopt;
}

}  // namespace inkbinder::testing
