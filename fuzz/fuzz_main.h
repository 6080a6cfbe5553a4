// The body shared by every fuzz target: run the target's check from
// src/testing/fuzz_checks.h and abort with its description when it fails,
// so that libFuzzer records the input as a crash. Before the first input,
// the binary is checked to run the standard library's cleanups when an
// allocation fails.
#ifndef INKBINDER_FUZZ_FUZZ_MAIN_H_
#define INKBINDER_FUZZ_FUZZ_MAIN_H_

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

#include "testing/failing_allocation.h"
#include "testing/fuzz_checks.h"

namespace inkbinder::fuzz {

// Whether a failed allocation thrown through the standard library's
// templates frees what they had made. libFuzzer's runtime holds copies of
// some of them built without exceptions, which skip those cleanups: linked
// in their place, they would make every failed allocation the convert check
// provokes look like a leak (CMakeLists.txt links the runtime last). A hash
// table of strings whose growth fails must free the node it had made.
inline bool FailedAllocationsLeakNothing() {
  for (uint64_t nth = 1; nth <= 64; ++nth) {
    std::unordered_set<std::string> set;
    std::string key;
    const testing::FailingAllocation failing(nth);
    try {
      for (int i = 0; i < 32; ++i) {
        key.assign(40, static_cast<char>('a' + i % 26));
        key += std::to_string(i);
        set.insert(key);
      }
    } catch (const std::bad_alloc&) {
    }
  }
  return __lsan_do_recoverable_leak_check() == 0;
}

}  // namespace inkbinder::fuzz

#define INKBINDER_FUZZ_TARGET(check)                                        \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
    if (!inkbinder::fuzz::FailedAllocationsLeakNothing()) {                 \
      std::fprintf(stderr,                                                  \
                   "fuzz target: a failed allocation leaks; libFuzzer's "   \
                   "runtime must be linked after the library\n");           \
      std::abort();                                                         \
    }                                                                       \
    return 0;                                                               \
  }                                                                         \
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
