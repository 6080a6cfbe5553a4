#include "base/ordered_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/interrupt.h"

namespace inkbinder {

size_t DefaultWorkerCount() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1,
                            kMaxDefaultWorkers);
}

void RunOrdered(size_t count, size_t workers, size_t window,
                const std::function<void(size_t, size_t)>& produce,
                const std::function<bool(size_t)>& consume) {
  auto in_turn = [&] {
    for (size_t i = 0; i < count; ++i) {
      produce(0, i);
      if (!consume(i)) return;
    }
  };
  if (workers == 0) return in_turn();
  window = std::max<size_t>(window, 1);
  workers = std::min(workers, std::min(window, std::max<size_t>(count, 1)));

  std::mutex mu;
  std::condition_variable may_start;  // a slot freed up, or stop
  std::condition_variable finished;   // a job's produce returned
  size_t next = 0;                    // the next job to start
  size_t consumed = 0;                // jobs handed over so far
  bool stop = false;
  std::vector<bool> ready(window, false);  // by slot

  auto work = [&](size_t worker) {
    std::unique_lock lock(mu);
    for (;;) {
      may_start.wait(lock, [&] {
        return stop || next >= count || next < consumed + window;
      });
      if (stop || next >= count) return;
      const size_t i = next++;
      lock.unlock();
      produce(worker, i);
      lock.lock();
      ready[i % window] = true;
      finished.notify_one();
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  {
    // Workers never take an interruption: it reaches this thread, which
    // owns the files to clean up.
    const ScopedInterruptBlock block;
    for (size_t w = 0; w < workers; ++w) {
      // Out of threads (a process limit, say): go on with those running, or
      // do the work on this thread alone.
      try {
        threads.emplace_back(work, w);
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  if (threads.empty()) return in_turn();

  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mu);
      finished.wait(lock, [&] { return ready[i % window]; });
      ready[i % window] = false;
    }
    const bool go_on = consume(i);
    std::lock_guard lock(mu);
    consumed = i + 1;
    if (!go_on) stop = true;
    may_start.notify_all();
    if (stop) break;
  }
  // The jthreads join here, after finishing the jobs they had started.
}

}  // namespace inkbinder
