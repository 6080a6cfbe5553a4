// Fuzz target: FlagSet over NUL-separated argument vectors.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckFlags)
