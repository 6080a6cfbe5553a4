// Fuzz target: the picture header reader, read whole and in pieces.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckPictureSize)
