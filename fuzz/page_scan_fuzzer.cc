// Fuzz target: FindImageReference against the model and RE2.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckPageScan)
