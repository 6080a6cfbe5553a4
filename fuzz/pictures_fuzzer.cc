// Fuzz target: the lenient markup picture reader and references as URLs.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckPictures)
