// The program's own texts: its usage text, its name as the running
// executable reports it, and the default output name for an input.
#ifndef INKBINDER_USAGE_H_
#define INKBINDER_USAGE_H_

#include <string>
#include <string_view>

namespace inkbinder {

// Base name of /proc/self/exe with a trailing " (deleted)" removed, or
// "inkbinder" when it cannot be read.
std::string ProgramName();

// The program's usage text for program name `prog`.
std::string ProgramUsage(std::string_view prog);

// Writes ProgramUsage(ProgramName()) to standard error.
void printUsage();

// The base name of `input` with its extension replaced by ".cbz".
std::string DefaultOutputName(std::string_view input);

}  // namespace inkbinder

#endif  // INKBINDER_USAGE_H_
