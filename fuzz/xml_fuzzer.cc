// Fuzz target: XML tokenizer, writer round trip and container/package decoders.
#include "fuzz/fuzz_main.h"

INKBINDER_FUZZ_TARGET(inkbinder::testing::CheckXml)
