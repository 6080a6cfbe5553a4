// Console output: every message goes to standard error, unbuffered, the
// moment it is produced. Nothing is ever written to standard output.
#ifndef INKBINDER_BASE_CONSOLE_H_
#define INKBINDER_BASE_CONSOLE_H_

#include <string_view>

namespace inkbinder {

// Writes `text` to standard error at once; errors writing it are ignored.
void PrintErr(std::string_view text);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_CONSOLE_H_
