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
  // The system's error number (errno) behind the failure when it came from
  // a system call, else 0; callers that must tell a full disk from other
  // failures look at it, nobody prints it.
  int errnum = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("zip: checksum error");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace inkbinder

#endif  // INKBINDER_BASE_ERROR_H_
