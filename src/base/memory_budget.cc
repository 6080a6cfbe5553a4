/*
 * Takers subtract from one mutex-guarded count, and Take sleeps until GiveBack or Wake makes it
 * look again.
 */
#include "base/memory_budget.h"

namespace inkbinder {

bool MemoryBudget::Take(size_t n, const std::atomic<bool>& stop) {
  if (n > bytes_) return false;
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return n <= free_ || stop.load(); });
  // Bytes that are free are granted even when `stop` is set.
  if (n > free_) return false;
  free_ -= n;
  return true;
}

bool MemoryBudget::TryTake(size_t n) {
  std::lock_guard lock(mu_);
  if (n > free_) return false;
  free_ -= n;
  return true;
}

size_t MemoryBudget::TakeUpTo(size_t n, size_t unit) {
  std::lock_guard lock(mu_);
  size_t taken = n;
  if (taken > free_) taken = unit > 0 ? free_ / unit * unit : free_;
  free_ -= taken;
  return taken;
}

void MemoryBudget::GiveBack(size_t n) {
  if (n == 0) return;
  {
    std::lock_guard lock(mu_);
    free_ += n;
  }
  freed_.notify_all();
}

// Passing through mu_ lets a waiter that just read `stop` as false fall asleep first, so the
// notification is not lost.
void MemoryBudget::Wake() {
  { std::lock_guard lock(mu_); }
  freed_.notify_all();
}

}  // namespace inkbinder
