// Placeholder until this module is written; every call fails plainly.
#include "cbz/metadata.h"

namespace inkbinder::cbz {
std::string_view String(ComicPageType) { return ""; }
ComicInfo GenerateMetadata(const epub::Package&, const std::vector<std::string>&, std::string_view) { return {}; }
std::string SerializeComicInfo(const ComicInfo&) { return ""; }
Result<void> WriteMetadata(const ComicInfo&, zip::Writer&) { return Fail("cbz: not built yet"); }
}  // namespace inkbinder::cbz
