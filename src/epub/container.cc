// Placeholder until this module is written; every call fails plainly.
#include "epub/container.h"

namespace inkbinder::epub {
Result<Container> DecodeContainer(std::string_view) { return Fail("xml: not built yet"); }
Result<std::string> FetchRootfile(const std::string&) { return Fail("xml: not built yet"); }
}  // namespace inkbinder::epub
