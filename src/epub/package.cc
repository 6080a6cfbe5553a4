// Placeholder until this module is written; every call fails plainly.
#include "epub/package.h"

namespace inkbinder::epub {
Result<Package> DecodePackage(std::string_view) { return Fail("xml: not built yet"); }
Result<Package> ParseRootfile(const std::string&) { return Fail("xml: not built yet"); }
Result<ManifestItem> FindIDInManifest(const Package&, std::string_view) { return Fail("xml: not built yet"); }
}  // namespace inkbinder::epub
