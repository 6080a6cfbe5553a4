// Console output: every message goes to standard error, unbuffered, the
// moment it is produced. Nothing is ever written to standard output.
#ifndef INKBINDER_BASE_CONSOLE_H_
#define INKBINDER_BASE_CONSOLE_H_

#include <string>
#include <string_view>

namespace inkbinder {

// Writes `text` to standard error at once; errors writing it are ignored,
// a reader that has gone away (EPIPE) included, once SIGPIPE is ignored as
// the program does.
void PrintErr(std::string_view text);

// `text` with line feeds and carriage returns written as "\n" and "\r", so
// that a message naming a file with such characters stays on one line.
std::string OneLine(std::string_view text);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_CONSOLE_H_
