// Placeholder until this module is written; every call fails plainly.
#include "flags.h"

namespace inkbinder {
void FlagSet::String(std::string*, std::string, char, std::string, std::string) {}
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>&) { return Outcome::kError; }
std::string FlagSet::Usage() const { return ""; }
}  // namespace inkbinder
