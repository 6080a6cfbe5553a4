// One count of bytes shared by the large buffers of work that runs at once
// (the entries of a book read ahead while its pages are compressed), so
// that together they never hold more than it. It only counts: callers take
// bytes before they map memory and give them back once it is unmapped.
#ifndef INKBINDER_BASE_MEMORY_BUDGET_H_
#define INKBINDER_BASE_MEMORY_BUDGET_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace inkbinder {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t bytes) : bytes_(bytes), free_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The bytes it holds in all.
  size_t bytes() const { return bytes_; }

  // Takes `n` bytes, waiting while others hold them. Returns false, taking
  // nothing, for more than the whole budget, or once `stop` is set (Wake
  // tells the waiting callers to look).
  bool Take(size_t n, const std::atomic<bool>& stop);
  // Takes `n` bytes when they are free now; false takes nothing.
  bool TryTake(size_t n);
  // Takes what is free now of `n` bytes, in whole multiples of `unit`
  // unless all `n` are free, and returns how many.
  size_t TakeUpTo(size_t n, size_t unit);
  // Gives back `n` bytes taken before.
  void GiveBack(size_t n);
  // Wakes the callers waiting in Take, for them to look at their `stop`.
  void Wake();

 private:
  const size_t bytes_;
  std::mutex mu_;
  std::condition_variable freed_;
  size_t free_;  // under mu_
};

}  // namespace inkbinder

#endif  // INKBINDER_BASE_MEMORY_BUDGET_H_
