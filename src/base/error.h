// Error values and Result<T>: every fallible operation returns its value or
// an Error whose message is printed to the user as it stands, on one line.
// Errors are passed up unchanged; no exception crosses a module boundary.
#ifndef INKBINDER_BASE_ERROR_H_
#define INKBINDER_BASE_ERROR_H_

#include <expected>
#include <string>
#include <utility>

namespace inkbinder {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("zip: checksum error");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace inkbinder

#endif  // INKBINDER_BASE_ERROR_H_
