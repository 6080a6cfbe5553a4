// Fuzz target: the lenient markup reader, for the pictures pages show (and
// their references as URLs) and for the plain text of a description.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckMarkup)
