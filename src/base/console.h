// Console output: every message goes to standard error, unbuffered, the
// moment it is produced, as text a terminal shows and never acts on: line
// ends, control characters and bytes that are no UTF-8 are written as
// escapes. Nothing is ever written to standard output.
#ifndef INKBINDER_BASE_CONSOLE_H_
#define INKBINDER_BASE_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace inkbinder {

// Writes `text` to standard error at once; errors writing it are ignored,
// a reader that has gone away (EPIPE) included, once SIGPIPE is ignored as
// the program does.
void PrintErr(std::string_view text);

// How the start of a text is shown: `size` bytes of it (one UTF-8
// character, or one byte that begins none) take `width` bytes once printed.
struct ShownUnit {
  size_t size;
  size_t width;
};

// The first unit of the non-empty `text` as ConsoleLine prints it: a line
// feed or carriage return as "\n" or "\r"; any other C0 control character
// or DEL as "\xNN"; a C1 control character (U+0080 to U+009F) as the
// escapes of its two bytes ("\xc2\x9b"); a byte that is no valid UTF-8 as
// "\xNN"; every other character as it is.
ShownUnit ConsoleUnit(std::string_view text);

// How a text shows the unit at its start: ConsoleUnit, or another rule.
using ShownWidth = ShownUnit (*)(std::string_view text);

// Appends `text` to *out with each unit as `width` shows it: as it is when
// it keeps its size; a byte shown in two as a backslash and the byte
// ("\n", "\r" and "\t" for the line ends and the tab); any other unit
// as the "\xNN" escapes of its bytes.
void AppendShown(std::string* out, std::string_view text, ShownWidth width);

// `text` as one console line that a terminal shows as text: each unit
// escaped as ConsoleUnit says. Text without such bytes is unchanged.
std::string ConsoleLine(std::string_view text);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_CONSOLE_H_
