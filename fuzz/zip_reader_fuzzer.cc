// Fuzz target: zip::Reader over arbitrary bytes.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckZipReader)
