// Fuzz target: zip::Writer output read back by zip::Reader.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckZipRoundTrip)
