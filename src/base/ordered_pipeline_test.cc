#include "base/ordered_pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/buffer.h"
#include "base/interrupt.h"
#include "base/memory_budget.h"

namespace inkbinder {
namespace {

// What one run did, recorded from every thread.
struct Trace {
  std::mutex mu;
  std::vector<size_t> produced;
  std::vector<size_t> consumed;
  std::vector<size_t> workers_seen;
  size_t most_ahead = 0;  // produce(i) started while consume(i - this) waited
  size_t next_to_consume = 0;
};

TEST(RunOrderedTest, ConsumesEveryJobInOrderWithinTheWindow) {
  struct Case {
    size_t count, workers, window;
  };
  const Case cases[] = {{0, 2, 4},  {1, 2, 4},   {7, 0, 3},  {50, 1, 2},
                        {50, 3, 6}, {200, 4, 4}, {9, 8, 16}, {30, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " jobs, " << c.workers
                                      << " workers, window " << c.window);
    Trace t;
    // Each job leaves its number in its slot; consume checks it is its own.
    std::vector<size_t> slots(std::max<size_t>(c.window, 1), SIZE_MAX);
    RunOrdered(
        c.count, c.workers, c.window,
        [&](size_t worker, size_t i) {
          {
            std::lock_guard lock(t.mu);
            t.produced.push_back(i);
            t.workers_seen.push_back(worker);
            t.most_ahead = std::max(t.most_ahead, i - t.next_to_consume);
          }
          // Uneven job lengths shuffle the order in which jobs finish.
          if (i % 3 == 0) std::this_thread::yield();
          slots[i % slots.size()] = i;
        },
        [&](size_t i) {
          EXPECT_EQ(slots[i % slots.size()], i);
          std::lock_guard lock(t.mu);
          t.consumed.push_back(i);
          t.next_to_consume = i + 1;
          return true;
        });
    std::vector<size_t> want(c.count);
    for (size_t i = 0; i < c.count; ++i) want[i] = i;
    EXPECT_EQ(t.consumed, want);
    std::sort(t.produced.begin(), t.produced.end());
    EXPECT_EQ(t.produced, want);
    if (c.count > 0) {
      EXPECT_LT(t.most_ahead, std::max<size_t>(c.window, 1));
    }
    for (size_t w : t.workers_seen) {
      EXPECT_LT(w, std::max<size_t>(c.workers, 1));
    }
  }
}

TEST(RunOrderedTest, StopsAfterTheConsumerRefuses) {
  for (size_t workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    const size_t window = 4;
    std::atomic<size_t> produced{0};
    std::atomic<size_t> highest{0};
    std::vector<size_t> consumed;
    RunOrdered(
        100, workers, window,
        [&](size_t, size_t i) {
          ++produced;
          size_t seen = highest.load();
          while (i > seen && !highest.compare_exchange_weak(seen, i)) {
          }
        },
        [&](size_t i) {
          consumed.push_back(i);
          return i < 10;  // job 10 fails
        });
    EXPECT_EQ(consumed.size(), 11u);
    EXPECT_EQ(consumed.back(), 10u);
    // Nothing was started beyond the window after the failing job.
    EXPECT_LT(highest.load(), 10 + window);
    EXPECT_LE(produced.load(), 10 + window);
  }
}

// What produce throws on a worker, or consume on the calling thread, leaves
// RunOrdered on the calling thread, once no job is running any more and
// without a job being started beyond the window after the one that threw;
// the jobs before it are consumed in order at most.
TEST(RunOrderedTest, AnExceptionLeavesOnTheCallingThreadOnceTheJobsStop) {
  constexpr size_t kThrowing = 10;
  constexpr size_t kWindow = 4;
  for (const bool in_consume : {false, true}) {
    for (size_t workers : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message()
                   << (in_consume ? "consume" : "produce") << " throws, "
                   << workers << " workers");
      std::atomic<size_t> running{0};
      std::atomic<size_t> highest{0};
      std::vector<size_t> consumed;
      bool caught = false;
      try {
        RunOrdered(
            100, workers, kWindow,
            [&](size_t, size_t i) {
              ++running;
              size_t seen = highest.load();
              while (i > seen && !highest.compare_exchange_weak(seen, i)) {
              }
              // The jobs after it are still at work when it throws.
              if (i != kThrowing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              --running;
              if (!in_consume && i == kThrowing) throw std::bad_alloc();
            },
            [&](size_t i) {
              if (in_consume && i == kThrowing) throw std::bad_alloc();
              consumed.push_back(i);
              return true;
            });
      } catch (const std::bad_alloc&) {
        caught = true;
        EXPECT_EQ(running.load(), 0u);
      }
      EXPECT_TRUE(caught);
      for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
      EXPECT_LE(consumed.size(), kThrowing);
      if (workers == 0) {
        EXPECT_EQ(consumed.size(), kThrowing);
      }
      EXPECT_LT(highest.load(), kThrowing + kWindow);
    }
  }
}

// Each job gets a buffer of its own: the buffers of the jobs in flight
// never overlap, all lie in one region of the budget's size, and hold what
// their job left there until it is consumed; large jobs in flight never
// outnumber `large_jobs`, and jobs with nothing to produce never reach a
// worker. The budgets are small, so workers are started whatever the bytes.
TEST(RunOrderedTest, BuffersOfJobsInFlightStayApartWithinTheBudget) {
  using Need = std::function<std::optional<size_t>(size_t)>;
  struct Case {
    const char* what;
    size_t count, workers;
    OrderedBudget limits;
    Need need;
  };
  const Case cases[] = {
      {"sizes that wrap around a small region",
       400,
       3,
       {.window = 16,
        .bytes = 1000,
        .batch = 4,
        .batch_bytes = 100,
        .large_jobs = 3,
        .bytes_per_worker = 0},
       [](size_t i) { return (i * 37) % 400 + 1; }},
      {"some larger than the region",
       150,
       2,
       {.window = 8,
        .bytes = 500,
        .batch = 2,
        .batch_bytes = 50,
        .bytes_per_worker = 0},
       [](size_t i) { return i % 7 == 0 ? 501 : i % 50; }},
      {"nothing to produce for some",
       300,
       4,
       {.window = 32,
        .bytes = 4096,
        .batch = 16,
        .batch_bytes = 1024,
        .large_jobs = 2,
        .bytes_per_worker = 0},
       [](size_t i) -> std::optional<size_t> {
         if (i % 3 == 0) return std::nullopt;
         return (i % 5) * 700;
       }},
      {"nothing to produce for most",
       3000,
       2,
       {.window = 64,
        .bytes = 300,
        .batch = 8,
        .batch_bytes = 100,
        .bytes_per_worker = 0},
       [](size_t i) -> std::optional<size_t> {
         if (i % 100 != 0) return std::nullopt;
         return 300;
       }},
      {"small jobs in large batches",
       5000,
       2,
       {.window = 256,
        .bytes = 1 << 16,
        .batch = 64,
        .batch_bytes = 4096,
        .bytes_per_worker = 0},
       [](size_t i) { return i % 10; }},
      {"one job in flight",
       50,
       2,
       {.window = 1, .bytes = 100, .bytes_per_worker = 0},
       [](size_t i) { return i % 101; }},
      {"on the calling thread",
       50,
       0,
       {.window = 4, .bytes = 1000},
       [](size_t i) { return i * 20 % 1000 + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OrderedBudget& limits = c.limits;
    std::mutex mu;
    std::map<const char*, size_t> in_flight;  // buffers, by start
    size_t bytes = 0;
    size_t large = 0;
    const char* lowest = nullptr;
    const char* highest = nullptr;
    std::vector<char> produced(c.count, 0);
    size_t next_to_consume = 0;
    RunOrderedInBudget(
        c.count, c.workers, limits, c.need,
        [&](size_t, size_t i, std::span<char> buffer) {
          const std::optional<size_t> need = c.need(i);
          ASSERT_TRUE(need.has_value()) << i;
          EXPECT_EQ(buffer.size(), *need <= limits.bytes ? *need : 0) << i;
          {
            std::lock_guard lock(mu);
            produced[i] = 1;
            EXPECT_LT(i - next_to_consume, limits.window) << i;
            if (!buffer.empty()) {
              const char* begin = buffer.data();
              const char* end = begin + buffer.size();
              auto after = in_flight.upper_bound(begin);
              EXPECT_TRUE(after == in_flight.end() || end <= after->first) << i;
              EXPECT_TRUE(after == in_flight.begin() ||
                          std::prev(after)->first + std::prev(after)->second <=
                              begin)
                  << i;
              in_flight[begin] = buffer.size();
              lowest = lowest == nullptr ? begin : std::min(lowest, begin);
              highest = std::max(highest, end);
            }
            bytes += buffer.size();
            EXPECT_LE(bytes, limits.bytes) << i;
            if (buffer.size() >= limits.batch_bytes) ++large;
            EXPECT_LE(large, limits.large_jobs) << i;
          }
          std::fill(buffer.begin(), buffer.end(), static_cast<char>(i));
          if (i % 3 == 0) std::this_thread::yield();
        },
        [&](size_t i, std::span<char> buffer) {
          EXPECT_EQ(i, next_to_consume);
          if (c.need(i)) {
            EXPECT_TRUE(produced[i]) << i;
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](char b) {
              return b == static_cast<char>(i);
            })) << i;
          } else {
            EXPECT_FALSE(produced[i]) << i;
            EXPECT_TRUE(buffer.empty()) << i;
          }
          std::lock_guard lock(mu);
          if (produced[i] && !buffer.empty()) in_flight.erase(buffer.data());
          if (produced[i]) {
            bytes -= buffer.size();
            if (buffer.size() >= limits.batch_bytes) --large;
          }
          ++next_to_consume;
          return true;
        });
    EXPECT_EQ(next_to_consume, c.count);
    EXPECT_LE(static_cast<size_t>(highest - lowest), limits.bytes);
  }
}

// A job with nothing to produce is ready as soon as it is started, so its
// slot may serve a later job while the worker that started it still goes
// through its batch: that worker produces only the jobs that had something
// to produce, each into its own buffer. Repeated, as the interleaving that
// shows it is rare.
TEST(RunOrderedTest, JobsWithNothingToProduceNeverReachAWorker) {
  const OrderedBudget limits = {.window = 8,
                                .bytes = 300,
                                .batch = 4,
                                .batch_bytes = 100,
                                .bytes_per_worker = 0};
  constexpr size_t kCount = 2000;
  auto need = [](size_t i) -> std::optional<size_t> {
    if (i % 50 != 0) return std::nullopt;
    return 10;
  };
  for (int round = 0; round < 200; ++round) {
    std::atomic<size_t> wrong{kCount};
    std::vector<char> seen(kCount, 0);
    RunOrderedInBudget(
        kCount, 2, limits, need,
        [&](size_t, size_t i, std::span<char> buffer) {
          if (!need(i) || buffer.size() != 10) wrong = i;
          std::fill(buffer.begin(), buffer.end(), static_cast<char>(i / 50));
        },
        [&](size_t i, std::span<char> buffer) {
          if (need(i) &&
              (buffer.size() != 10 || buffer[0] != static_cast<char>(i / 50))) {
            wrong = i;
          }
          seen[i] = 1;
          return true;
        });
    ASSERT_EQ(wrong.load(), kCount) << "round " << round;
    ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), kCount);
  }
}

// Threads are started only for work that pays for them: a single job, or
// jobs whose buffers come to less than a worker's share of bytes, run on the
// calling thread; otherwise no more workers are started than there are jobs
// with something to produce, nor than their bytes call for. Either way every
// job is produced once and consumed in order.
TEST(RunOrderedTest, StartsWorkersOnlyForWorkThatPaysForThem) {
  using Need = std::function<std::optional<size_t>(size_t)>;
  constexpr size_t kKiB = 1024;
  constexpr size_t kMiB = 1024 * kKiB;
  struct Case {
    const char* what;
    size_t count, workers;
    OrderedBudget limits;
    Need need;
    size_t most_workers;  // 0: everything on the calling thread
  };
  const Case cases[] = {
      {"a single job", 1, 4, {.window = 8}, [](size_t) { return 0; }, 0},
      {"a single job with a large buffer",
       1,
       4,
       {.window = 8, .bytes = 64 * kMiB},
       [](size_t) { return 32 * kMiB; },
       0},
      {"jobs needing less than a worker's share",
       40,
       4,
       {.window = 16, .bytes = 64 * kMiB, .bytes_per_worker = kMiB},
       [](size_t) { return 10 * kKiB; },
       0},
      {"one small job among jobs with nothing to produce",
       100,
       4,
       {.window = 16, .bytes = 64 * kMiB, .bytes_per_worker = kMiB},
       [](size_t i) -> std::optional<size_t> {
         if (i != 50) return std::nullopt;
         return 100 * kKiB;
       },
       0},
      {"bytes for two workers of eight",
       16,
       8,
       {.window = 16, .bytes = 64 * kMiB, .bytes_per_worker = 2 * kMiB},
       [](size_t) { return 320 * kKiB; },
       2},
      {"two jobs with work for eight workers",
       40,
       8,
       {.window = 64, .bytes = 64 * kMiB, .bytes_per_worker = kMiB},
       [](size_t i) -> std::optional<size_t> {
         if (i % 20 != 7) return std::nullopt;
         return 8 * kMiB;
       },
       2},
      {"more workers than jobs",
       3,
       8,
       {.window = 8},
       [](size_t) { return 0; },
       3},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mu;
    std::vector<size_t> consumed;
    std::vector<int> produced(c.count, 0);
    size_t on_caller = 0;
    size_t elsewhere = 0;
    size_t highest_worker = 0;
    RunOrderedInBudget(
        c.count, c.workers, c.limits, c.need,
        [&](size_t worker, size_t i, std::span<char> buffer) {
          std::fill(buffer.begin(), buffer.end(), static_cast<char>(i));
          std::lock_guard lock(mu);
          ++produced[i];
          highest_worker = std::max(highest_worker, worker);
          if (std::this_thread::get_id() == caller) {
            ++on_caller;
          } else {
            ++elsewhere;
          }
        },
        [&](size_t i, std::span<char> buffer) {
          EXPECT_EQ(buffer.size(), c.need(i).value_or(0)) << i;
          EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](char b) {
            return b == static_cast<char>(i);
          })) << i;
          consumed.push_back(i);
          return true;
        });
    std::vector<size_t> want(c.count);
    for (size_t i = 0; i < c.count; ++i) want[i] = i;
    EXPECT_EQ(consumed, want);
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(produced[i], c.need(i) ? 1 : 0) << i;
    }
    if (c.most_workers == 0) {
      EXPECT_EQ(elsewhere, 0u);
      EXPECT_EQ(highest_worker, 0u);
    } else {
      EXPECT_EQ(on_caller, 0u);
      EXPECT_GT(elsewhere, 0u);
      EXPECT_LT(highest_worker, c.most_workers);
    }
  }
}

// Workers never take SIGINT, SIGTERM or SIGHUP; the calling thread's mask is
// left as it was.
TEST(RunOrderedTest, OnlyTheCallingThreadTakesInterrupts) {
  auto blocked = [](int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
  };
  std::atomic<int> unblocked_in_workers{0};
  std::atomic<int> ran_on_workers{0};
  const std::thread::id caller = std::this_thread::get_id();
  RunOrdered(
      20, 2, 4,
      [&](size_t, size_t) {
        if (std::this_thread::get_id() == caller) return;
        ++ran_on_workers;
        for (int sig : kInterruptSignals) {
          if (!blocked(sig)) ++unblocked_in_workers;
        }
      },
      [&](size_t) {
        for (int sig : kInterruptSignals) EXPECT_FALSE(blocked(sig)) << sig;
        return true;
      });
  EXPECT_GT(ran_on_workers.load(), 0);
  EXPECT_EQ(unblocked_in_workers.load(), 0);
}

// A budgeted run charges its region to a shared budget while it lasts, no
// more than the budget has free: a buffer that does not fit what it got is
// given empty, and everything is given back at the end.
TEST(RunOrderedTest, BudgetedRunChargesItsRegionToASharedBudget) {
  MemoryBudget budget(6 * kHugePageSize);
  ASSERT_TRUE(budget.TryTake(3 * kHugePageSize));
  std::atomic<size_t> empty{0};
  RunOrderedInBudget(
      4, 2,
      OrderedBudget{.window = 4,
                    .bytes = 16 * kHugePageSize,
                    .bytes_per_worker = 0,
                    .shared = &budget},
      [](size_t i) { return std::optional<size_t>((i + 1) * kHugePageSize); },
      [&](size_t, size_t i, std::span<char> buffer) {
        if (buffer.size() != (i + 1) * kHugePageSize) ++empty;
        EXPECT_FALSE(budget.TryTake(1));
      },
      [](size_t, std::span<char>) { return true; });
  EXPECT_EQ(empty.load(), 1u);  // the fourth: 4 huge pages of the 3 had
  EXPECT_TRUE(budget.TryTake(3 * kHugePageSize));
}

}  // namespace
}  // namespace inkbinder
