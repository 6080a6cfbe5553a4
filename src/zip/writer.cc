// Placeholder until this module is written; every call fails plainly.
#include "zip/writer.h"

namespace inkbinder::zip {
struct Writer::Impl {};
Writer::Writer(File*) {}
Writer::~Writer() = default;
Result<void> Writer::CreateEntry(std::string_view) { return Fail("zip: writer not built yet"); }
Result<void> Writer::Write(const char*, size_t) { return Fail("zip: writer not built yet"); }
Result<void> Writer::Finish() { return Fail("zip: writer not built yet"); }
}  // namespace inkbinder::zip
