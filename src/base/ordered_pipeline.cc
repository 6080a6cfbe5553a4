#include "base/ordered_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/buffer.h"
#include "base/interrupt.h"
#include "base/mapped_memory.h"
#include "base/memory_budget.h"

namespace inkbinder {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Hands out the buffers of the jobs in flight from one region, first in
// first out: they are taken in job order and given back in the same order,
// so the free space is at most two runs, after the newest buffer and before
// the oldest. New buffers go back to the start of the region as soon as
// they fit there, so that little more of it is ever touched than the jobs
// need at once.
class BufferRing {
 public:
  // For at most `buffers` buffers out at once.
  BufferRing(size_t capacity, size_t buffers)
      : capacity_(capacity), starts_(std::max<size_t>(buffers, 1)) {}

  // Whether a buffer of `n` bytes can be taken now.
  bool Fits(size_t n) const { return Place(n) != kNone; }

  // A buffer of `n` bytes, which Fits; empty for 0 bytes, for more than
  // the region holds, or when the region cannot be mapped.
  std::span<char> Take(size_t n) {
    const size_t at = Place(n);
    if (at == kNone || n == 0 || n > capacity_ || failed_) return {};
    if (memory_.size() == 0) {
      auto mapped = MappedMemory::Map(capacity_);
      if (!mapped) {
        failed_ = true;
        return {};
      }
      memory_ = std::move(*mapped);
      memory_.AdviseHugePages();
    }
    if (out_ > 0 && at < head_) wrapped_ = true;
    starts_[(oldest_ + out_++) % starts_.size()] = at;
    head_ = at + n;
    return {memory_.data() + at, n};
  }

  // Gives back `buffer`, the oldest one taken and not yet given back (or an
  // empty one, which was never taken).
  void GiveBack(std::span<char> buffer) {
    if (buffer.empty()) return;
    const size_t old_tail = starts_[oldest_];
    oldest_ = (oldest_ + 1) % starts_.size();
    if (--out_ == 0) {
      head_ = 0;
      wrapped_ = false;
    } else if (wrapped_ && starts_[oldest_] < old_tail) {
      wrapped_ = false;  // the run at the start is all that is left
    }
  }

 private:
  // Where a buffer of `n` bytes would go now, or kNone when it must wait.
  size_t Place(size_t n) const {
    if (n == 0 || n > capacity_ || failed_ || out_ == 0) return 0;
    const size_t tail = starts_[oldest_];
    if (wrapped_) return head_ + n <= tail ? head_ : kNone;
    // The buffers in flight span [tail, head_): the start of the region
    // comes first.
    if (n <= tail) return 0;
    return head_ + n <= capacity_ ? head_ : kNone;
  }

  const size_t capacity_;
  MappedMemory memory_;
  bool failed_ = false;
  // The starts of the buffers out, `out_` of them from `oldest_` on, in a
  // circle made once: taking a buffer never allocates.
  std::vector<size_t> starts_;
  size_t oldest_ = 0;
  size_t out_ = 0;
  size_t head_ = 0;       // just after the newest buffer
  bool wrapped_ = false;  // the newest buffers lie before the oldest
};

// What the jobs of a budgeted run need, as far as it decides the size of
// the region and the number of workers.
struct Work {
  size_t bytes = 0;  // of the buffers that can be had, in all
  size_t jobs = 0;   // with something to produce
};

// Adds up need(i) over the jobs in order, until the bytes reach `bytes` and
// the jobs `jobs`, beyond which nothing changes.
Work ScanWork(size_t count, size_t capacity,
              const std::function<std::optional<size_t>(size_t)>& need,
              size_t bytes, size_t jobs) {
  Work work;
  for (size_t i = 0; i < count && (work.bytes < bytes || work.jobs < jobs);
       ++i) {
    const std::optional<size_t> n = need(i);
    if (!n) continue;
    ++work.jobs;
    if (*n <= capacity) work.bytes += *n;
  }
  return work;
}

}  // namespace

size_t DefaultWorkerCount() {
  static const size_t count = std::clamp<size_t>(
      std::thread::hardware_concurrency(), 1, kMaxDefaultWorkers);
  return count;
}

void RunOrdered(size_t count, size_t workers, size_t window,
                const std::function<void(size_t, size_t)>& produce,
                const std::function<bool(size_t)>& consume) {
  RunOrderedInBudget(
      count, workers, OrderedBudget{.window = window},
      [](size_t) { return std::optional<size_t>(0); },
      [&](size_t worker, size_t i, std::span<char>) { produce(worker, i); },
      [&](size_t i, std::span<char>) { return consume(i); });
}

void RunOrderedInBudget(
    size_t count, size_t workers, const OrderedBudget& limits,
    const std::function<std::optional<size_t>(size_t)>& need,
    const std::function<void(size_t, size_t, std::span<char>)>& produce,
    const std::function<bool(size_t, std::span<char>)>& consume) {
  const size_t window = std::max<size_t>(limits.window, 1);
  const size_t batch = std::max<size_t>(limits.batch, 1);
  const size_t large_jobs = std::max<size_t>(limits.large_jobs, 1);
  // Threads only for work that pays for them: never more workers than jobs
  // (with something to produce, when they need bytes), nor than those bytes
  // call for; and a region no larger than what the jobs need in all.
  workers = std::min({workers, window, count});
  size_t capacity = limits.bytes;
  if (limits.bytes > 0) {
    const size_t per_worker = limits.bytes_per_worker;
    const size_t bytes_for_workers =
        per_worker > 0 && workers <= SIZE_MAX / per_worker
            ? workers * per_worker
            : 0;
    const Work work =
        ScanWork(count, limits.bytes, need,
                 std::max(limits.bytes, bytes_for_workers), workers);
    // Whole huge pages, which the region asks for: one fault for the first
    // 2 MiB costs less than one for each small page of it.
    const size_t pages =
        work.bytes / kHugePageSize + (work.bytes % kHugePageSize != 0);
    if (pages <= capacity / kHugePageSize) capacity = pages * kHugePageSize;
    workers = std::min(workers, work.jobs);
    if (per_worker > 0) workers = std::min(workers, work.bytes / per_worker);
  }
  // The region's charge goes back once it is unmapped, after the ring.
  struct Charge {
    MemoryBudget* budget;
    size_t bytes;
    ~Charge() {
      if (budget != nullptr) budget->GiveBack(bytes);
    }
  } charge{limits.shared, 0};
  if (limits.shared != nullptr && capacity > 0) {
    charge.bytes = limits.shared->TakeUpTo(capacity, kHugePageSize);
    capacity = charge.bytes;
  }
  BufferRing ring(capacity, window);

  auto in_turn = [&] {
    for (size_t i = 0; i < count; ++i) {
      const std::optional<size_t> n = need(i);
      const std::span<char> buffer = n ? ring.Take(*n) : std::span<char>();
      if (n) produce(0, i, buffer);
      const bool go_on = consume(i, buffer);
      ring.GiveBack(buffer);
      if (!go_on) return;
    }
  };
  if (workers == 0 || count <= 1) return in_turn();

  std::mutex mu;
  std::condition_variable may_start;  // room for more jobs, or stop
  std::condition_variable finished;   // the job the consumer waits for
  // Under `mu`:
  size_t next = 0;      // the next job to start
  size_t consumed = 0;  // jobs handed over so far
  size_t idle = 0;      // workers waiting for room
  size_t large = 0;     // jobs in flight with large buffers
  std::optional<size_t> next_need;
  size_t next_need_of = kNone;  // the job next_need belongs to
  // By slot; those of a started job are left alone until it is consumed.
  std::vector<std::span<char>> buffers(window);
  std::vector<char> has_work(window);
  std::vector<char> is_large(window);
  // What a worker threw, which ends the run: the calling thread throws it
  // again once the workers have stopped.
  std::exception_ptr thrown;
  // Without `mu`:
  std::atomic<bool> stop{false};
  std::atomic<size_t> waited_for{kNone};  // by the consumer
  const auto ready = std::make_unique<std::atomic<bool>[]>(window);

  // A waiting worker is woken only once there is room for a batch (or for
  // the jobs left), so that a writer slower than the workers does not wake
  // one for every job it hands over.
  const size_t wake_room = std::max<size_t>(1, std::min(batch, window / 2));
  auto need_of_next = [&] {
    if (next_need_of != next) {
      next_need = need(next);
      next_need_of = next;
    }
    return next_need;
  };
  auto fits_next = [&] {
    const size_t n = need_of_next().value_or(0);
    return ring.Fits(n) && (n < limits.batch_bytes || large < large_jobs);
  };
  auto may_take_next = [&] {
    return next < count && next - consumed < window && fits_next();
  };
  auto worth_waking = [&] {
    const size_t want = std::min(wake_room, count - std::min(next, count));
    return next < count && next - consumed + want <= window && fits_next();
  };
  // Starts job `next`; a job with nothing to produce is ready at once.
  // Returns the bytes of its buffer.
  auto take_next = [&] {
    const std::optional<size_t> n = need_of_next();
    const size_t slot = next % window;
    buffers[slot] = n ? ring.Take(*n) : std::span<char>();
    has_work[slot] = n.has_value();
    is_large[slot] = n && *n >= limits.batch_bytes;
    if (is_large[slot]) ++large;
    if (!n) ready[slot].store(true);
    ++next;
    return n.value_or(0);
  };

  auto work_on = [&](size_t worker) {
    // The jobs of the batch taken that have something to produce, noted
    // while `mu` is held: once it is let go, the slot of a job with nothing
    // to produce may already serve a later job.
    std::vector<size_t> mine;
    mine.reserve(std::min(batch, window));
    std::unique_lock lock(mu);
    for (;;) {
      ++idle;
      may_start.wait(lock,
                     [&] { return stop || next >= count || worth_waking(); });
      --idle;
      if (stop || next >= count) return;
      const size_t first = next;
      size_t bytes = 0;
      do {
        bytes += take_next();
      } while (next - first < batch && bytes < limits.batch_bytes &&
               may_take_next());
      const size_t last = next;
      mine.clear();
      for (size_t i = first; i < last; ++i) {
        if (has_work[i % window]) mine.push_back(i);
      }
      if (next >= count) {
        may_start.notify_all();  // nothing left to start: the others end
      } else if (idle > 0 && worth_waking()) {
        may_start.notify_one();
      }
      const size_t waited = waited_for.load();
      if (waited >= first && waited < last) finished.notify_one();
      lock.unlock();
      for (const size_t i : mine) {
        if (stop) break;
        const size_t slot = i % window;
        produce(worker, i, buffers[slot]);
        ready[slot].store(true);
        if (waited_for.load() == i) {
          std::lock_guard notify_lock(mu);
          finished.notify_one();
        }
      }
      lock.lock();
    }
  };
  // Nothing leaves a worker: what it throws (a failed allocation, say)
  // stops the run and reaches the calling thread.
  auto work = [&](size_t worker) {
    try {
      work_on(worker);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!thrown) thrown = std::current_exception();
      stop = true;
      may_start.notify_all();
      finished.notify_all();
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
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  if (threads.empty()) return in_turn();

  auto consume_all = [&] {
    for (size_t i = 0; i < count; ++i) {
      std::atomic<bool>& done = ready[i % window];
      if (!done.load()) {
        std::unique_lock lock(mu);
        // Caught up with the workers: jobs with nothing to produce are
        // started here rather than waited for.
        if (next == i) {
          for (const size_t first = next;
               next - first < batch && may_take_next() && !need_of_next();) {
            take_next();
          }
        }
        if (!done.load()) {
          waited_for.store(i);
          finished.wait(lock, [&] { return done.load() || thrown; });
          waited_for.store(kNone);
          // A job a worker failed is never ready.
          if (!done.load()) std::rethrow_exception(thrown);
        }
      }
      done.store(false);
      const std::span<char> buffer = buffers[i % window];
      const bool go_on = consume(i, buffer);
      std::lock_guard lock(mu);
      consumed = i + 1;
      ring.GiveBack(buffer);
      if (is_large[i % window]) --large;
      if (!go_on) {
        stop = true;
        may_start.notify_all();
        return;
      }
      if (idle > 0 && worth_waking()) may_start.notify_one();
    }
  };
  try {
    consume_all();
  } catch (...) {
    // Whatever consume or a worker threw leaves once the workers have
    // finished the jobs they had started and start no more.
    {
      std::lock_guard lock(mu);
      stop = true;
      may_start.notify_all();
    }
    threads.clear();
    throw;
  }
  // The jthreads join here, after finishing the jobs they had started.
}

}  // namespace inkbinder
