// Test-only: the seed inputs of each fuzz target, generated from the ZIP
// and EPUB builders and small hand-written documents rather than copied
// from real books. fuzz/make_corpus writes them out as the starting corpus;
// the regression test checks that every seed passes its target's checks.
#ifndef INKBINDER_TESTING_FUZZ_SEEDS_H_
#define INKBINDER_TESTING_FUZZ_SEEDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace inkbinder::testing {

// The seeds of target `name` ("xml_fuzzer", ...); empty for an unknown name.
std::vector<std::string> FuzzSeeds(std::string_view name);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_FUZZ_SEEDS_H_
