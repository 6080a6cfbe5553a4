#include "testing/peak_memory.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace inkbinder::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

bool Sanitized() { return kSanitized; }

namespace {

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:"), 0 when
// missing.
size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  size_t kib = 0;
  while (status >> name) {
    if (name == field && status >> kib) return kib * 1024;
    status.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace

PeakMemory::PeakMemory() {
  if (kSanitized) return;
  malloc_trim(0);
  // "5" resets the peak resident size to the current one.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  start_ = StatusBytes("VmRSS:");
  measuring_ = clear.good() && start_ > 0 && StatusBytes("VmHWM:") > 0;
}

size_t PeakMemory::Growth() const {
  const size_t peak = StatusBytes("VmHWM:");
  return peak > start_ ? peak - start_ : 0;
}

}  // namespace inkbinder::testing
