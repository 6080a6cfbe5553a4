// Placeholder until this module is written; every call fails plainly.
#include "zip/reader.h"

namespace inkbinder::zip {
mode_t Entry::Mode() const { return 0; }
bool Entry::IsDir() const { return false; }
Result<Reader> Reader::Open(const std::string&) { return Fail("zip: reader not built yet"); }
Result<std::unique_ptr<EntryReader>> Reader::OpenEntry(const Entry&) { return Fail("zip: reader not built yet"); }
}  // namespace inkbinder::zip
