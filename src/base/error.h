// Error values and Result<T>: every fallible operation returns its value or
// an Error whose message is printed to the user as it stands, on one line.
// Errors are passed up unchanged; no exception crosses a module boundary.
#ifndef INKBINDER_BASE_ERROR_H_
#define INKBINDER_BASE_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace inkbinder {

struct Error {
  std::string message;
  // The system's error number (errno) behind the failure when it came from
  // a system call, else 0; callers that must tell a full disk from other
  // failures look at it, nobody prints it.
  int errnum = 0;
  // Where the message quotes a text from the book, when it quotes one
  // (SystemError): `shown` bytes of it from `offset` on, of its `length`,
  // followed by the cut mark when they are fewer. A line that must quote
  // less of it is made from these (LimitQuote in base/excerpt.h).
  struct Quote {
    size_t offset = 0;
    size_t shown = 0;
    uint64_t length = 0;
  };
  std::optional<Quote> quote = std::nullopt;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("zip: checksum error");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace inkbinder

#endif  // INKBINDER_BASE_ERROR_H_
