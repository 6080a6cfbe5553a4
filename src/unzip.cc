// Placeholder until this module is written; every call fails plainly.
#include "unzip.h"

namespace inkbinder {
Result<void> unzip(const std::string&, const std::string&) { return Fail("unzip: not built yet"); }
}  // namespace inkbinder
