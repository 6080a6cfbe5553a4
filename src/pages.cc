// Placeholder until this module is written; every call fails plainly.
#include "pages.h"

namespace inkbinder {
Result<std::string> getImage(const std::string&) { return Fail("No image in this file"); }
std::optional<std::string> FindImageReference(std::string_view) { return std::nullopt; }
std::vector<std::string> PageList(const epub::Package&, const std::string&, const std::string&) { return {}; }
}  // namespace inkbinder
