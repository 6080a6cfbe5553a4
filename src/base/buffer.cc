#include "base/buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace inkbinder {

void AdviseHugePages(char* p, size_t len) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const uintptr_t last = (begin + len) & ~(kHugePageSize - 1);
  if (last > first) {
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)len;
#endif
}

void GrowForHugePages(std::string& s, size_t n) {
  // Sizes a string cannot take are left to fail as they would have.
  if (n <= s.capacity() || n > s.max_size() - kHugePageSize) return;
  // The string adds one byte for its terminating NUL.
  const size_t capacity =
      ((n + 1 + kHugePageSize - 1) & ~(kHugePageSize - 1)) - 1;
  std::string grown;
  grown.reserve(capacity);
  AdviseHugePages(grown.data(), grown.capacity() + 1);
  grown.append(s);
  s.swap(grown);
}

}  // namespace inkbinder
