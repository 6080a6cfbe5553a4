#include "base/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace inkbinder {
namespace {

// What is free is taken whole, or in whole units when it is not all free;
// nothing is taken beyond the budget.
TEST(MemoryBudgetTest, TakesWhatIsFree) {
  MemoryBudget budget(100);
  EXPECT_TRUE(budget.TryTake(30));
  EXPECT_FALSE(budget.TryTake(71));
  EXPECT_EQ(budget.TakeUpTo(50, 16), 50u);  // all free: no rounding
  EXPECT_EQ(budget.TakeUpTo(50, 16), 16u);  // 20 free, in units of 16
  EXPECT_EQ(budget.TakeUpTo(50, 16), 0u);
  budget.GiveBack(96);
  EXPECT_TRUE(budget.TryTake(100));
}

// Take waits for bytes given back on another thread, and gives up once its
// stop is set and it is woken; more than the whole budget is refused at
// once.
TEST(MemoryBudgetTest, TakeWaitsUntilGivenBackOrStopped) {
  MemoryBudget budget(10);
  std::atomic<bool> stop{false};
  EXPECT_FALSE(budget.Take(11, stop));
  ASSERT_TRUE(budget.Take(8, stop));
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    budget.GiveBack(8);
  });
  EXPECT_TRUE(budget.Take(6, stop));
  giver.join();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    budget.Wake();
  });
  EXPECT_FALSE(budget.Take(6, stop));
  stopper.join();
  EXPECT_TRUE(budget.TryTake(4));
}

}  // namespace
}  // namespace inkbinder
