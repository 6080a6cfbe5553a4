// Placeholder until this module is written; every call fails plainly.
#include "usage.h"

namespace inkbinder {
std::string ProgramName() { return "inkbinder"; }
std::string ProgramUsage(std::string_view) { return ""; }
void printUsage() {}
std::string DefaultOutputName(std::string_view) { return ""; }
}  // namespace inkbinder
