// Test-only: how much this process's resident memory grew at its peak over
// a stretch of a test, as the kernel measures it (VmHWM), so that a test
// can bound what one call costs without starting another process. It does
// not tell where the memory went.
#ifndef INKBINDER_TESTING_PEAK_MEMORY_H_
#define INKBINDER_TESTING_PEAK_MEMORY_H_

#include <cstddef>

namespace inkbinder::testing {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// own bookkeeping makes every small allocation cost several times its size.
bool Sanitized();

class PeakMemory {
 public:
  // Starts measuring: gives the heap's free memory back to the system and
  // resets the kernel's peak to what is resident now.
  PeakMemory();

  // False when nothing can be measured: the kernel refuses to reset the
  // peak, or the sanitizers' own memory would swamp it.
  bool measuring() const { return measuring_; }

  // The peak since the start less what was resident then, in bytes.
  size_t Growth() const;

 private:
  bool measuring_ = false;
  size_t start_ = 0;
};

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_PEAK_MEMORY_H_
