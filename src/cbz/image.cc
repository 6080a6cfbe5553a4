// Placeholder until this module is written; every call fails plainly.
#include "cbz/image.h"

namespace inkbinder::cbz {
int getNumberOfNumbers(size_t) { return 1; }
std::string PageEntryName(size_t, size_t, const std::string&) { return ""; }
Result<void> copyFile(const std::string&, const std::string&, zip::Writer&) { return Fail("cbz: not built yet"); }
Result<std::vector<std::string>> CopyImages(const std::vector<std::string>&, zip::Writer&) { return Fail("cbz: not built yet"); }
}  // namespace inkbinder::cbz
