// Fuzz target: The whole conversion of a mutated EPUB in a scratch directory.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckConvert)
