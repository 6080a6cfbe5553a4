// The body shared by every fuzz target: run the target's check from
// src/testing/fuzz_checks.h and abort with its description when it fails,
// so that libFuzzer records the input as a crash.
#ifndef INKBINDER_FUZZ_FUZZ_MAIN_H_
#define INKBINDER_FUZZ_FUZZ_MAIN_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/fuzz_checks.h"

#define INKBINDER_FUZZ_TARGET(check)                                        \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    const std::string fault =                                               \
        check(std::string_view(reinterpret_cast<const char*>(data), size)); \
    if (!fault.empty()) {                                                   \
      std::fprintf(stderr, "fuzz check failed: %s\n", fault.c_str());       \
      std::abort();                                                         \
    }                                                                       \
    return 0;                                                               \
  }

#endif  // INKBINDER_FUZZ_FUZZ_MAIN_H_
