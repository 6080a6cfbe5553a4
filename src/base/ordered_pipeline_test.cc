#include "base/ordered_pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/interrupt.h"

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

}  // namespace
}  // namespace inkbinder
