#include "base/console.h"

#include <errno.h>
#include <unistd.h>

namespace inkbinder {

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

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace inkbinder
