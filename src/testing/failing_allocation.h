// Test-only: makes one allocation fail, to show what the code does when
// memory runs out right there. Linking this replaces the global operator
// new and delete of the whole binary (malloc and free underneath, as the
// defaults do), which do just what the defaults do until one is armed.
// It leaves malloc alone, which zlib and libdeflate use.
#ifndef INKBINDER_TESTING_FAILING_ALLOCATION_H_
#define INKBINDER_TESTING_FAILING_ALLOCATION_H_

#include <cstdint>

namespace inkbinder::testing {

// While it lives, counts the allocations through operator new on every
// thread, and the `nth` of them (from 1; 0 for none) fails: std::bad_alloc,
// or a null pointer from the nothrow forms. One at a time.
class FailingAllocation {
 public:
  explicit FailingAllocation(uint64_t nth);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether allocations can be counted and failed at all: not under
  // ThreadSanitizer, whose operator new stays. Without, nothing is counted
  // and nothing fails.
  static bool Available();

  // The allocations counted so far, the failed one included.
  uint64_t count() const;
  // Whether the nth has come and failed.
  bool failed() const { return nth_ != 0 && count() >= nth_; }

 private:
  uint64_t nth_;
};

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_FAILING_ALLOCATION_H_
