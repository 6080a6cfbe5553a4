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

using Need = std::function<std::optional<size_t>(size_t)>;
using Produce = std::function<void(size_t, size_t, std::span<char>)>;
using Consume = std::function<bool(size_t, std::span<char>)>;

// What the jobs of a budgeted run need, as far as it decides the size of
// the region and the number of workers.
struct Work {
  size_t bytes = 0;  // of the buffers that can be had, in all
  size_t jobs = 0;   // with something to produce
};

// Adds up need(i) over the jobs in order, until the bytes reach `bytes` and
// the jobs `jobs`, beyond which nothing changes.
Work ScanWork(size_t count, size_t capacity, const Need& need, size_t bytes,
              size_t jobs) {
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

// How a run is laid out before its first job starts.
struct RunShape {
  size_t workers = 0;  // threads to start, at most
  size_t region = 0;   // bytes of the region, before a shared budget's say
};

// Settles the number of workers and the size of the region. Threads only
// for work that pays for them: never more workers than jobs (with something
// to produce, when they need bytes), nor than those bytes call for; and a
// region no larger than what the jobs need in all.
RunShape SettleShape(size_t count, size_t workers, size_t window,
                     const OrderedBudget& limits, const Need& need) {
  RunShape shape{.workers = std::min({workers, window, count}),
                 .region = limits.bytes};
  if (limits.bytes == 0) return shape;
  const size_t per_worker = limits.bytes_per_worker;
  const size_t bytes_for_workers =
      per_worker > 0 && shape.workers <= SIZE_MAX / per_worker
          ? shape.workers * per_worker
          : 0;
  const Work work =
      ScanWork(count, limits.bytes, need,
               std::max(limits.bytes, bytes_for_workers), shape.workers);
  // Whole huge pages, which the region asks for: one fault for the first
  // 2 MiB costs less than one for each small page of it.
  const size_t pages =
      work.bytes / kHugePageSize + (work.bytes % kHugePageSize != 0);
  if (pages <= shape.region / kHugePageSize) {
    shape.region = pages * kHugePageSize;
  }
  shape.workers = std::min(shape.workers, work.jobs);
  if (per_worker > 0) {
    shape.workers = std::min(shape.workers, work.bytes / per_worker);
  }
  return shape;
}

// The region's charge to a shared budget, from the start of the run to its
// end: no more than the budget has free (in whole huge pages), given back
// once the region is unmapped, so it is made before the ring. Without a
// shared budget it charges nothing and leaves the region as it is.
class RegionCharge {
 public:
  RegionCharge(MemoryBudget* budget, size_t region)
      : budget_(budget),
        charged_(budget != nullptr && region > 0
                     ? budget->TakeUpTo(region, kHugePageSize)
                     : 0),
        region_(budget != nullptr ? charged_ : region) {}
  ~RegionCharge() {
    if (budget_ != nullptr) budget_->GiveBack(charged_);
  }
  RegionCharge(const RegionCharge&) = delete;
  RegionCharge& operator=(const RegionCharge&) = delete;

  // The bytes the region may have.
  size_t region() const { return region_; }

 private:
  MemoryBudget* const budget_;
  const size_t charged_;
  const size_t region_;
};

// Produces and consumes each job in turn on the calling thread: a run with
// no worker, a single job, or no thread that could start.
void RunInTurn(size_t count, const Need& need, const Produce& produce,
               const Consume& consume, BufferRing& ring) {
  for (size_t i = 0; i < count; ++i) {
    const std::optional<size_t> n = need(i);
    const std::span<char> buffer = n ? ring.Take(*n) : std::span<char>();
    if (n) produce(0, i, buffer);
    const bool go_on = consume(i, buffer);
    ring.GiveBack(buffer);
    if (!go_on) return;
  }
}

// A run on worker threads. Each worker takes a batch of the next jobs under
// the lock, each job with its buffer from the ring, and produces them
// without it; the calling thread waits for each job in turn, consumes it
// and gives its buffer back. What a worker throws stops the run and is
// carried to the calling thread, which throws it again.
class ThreadedRun {
 public:
  ThreadedRun(size_t count, size_t window, const OrderedBudget& limits,
              const Need& need, const Produce& produce, const Consume& consume,
              BufferRing& ring)
      : count_(count),
        window_(window),
        batch_(std::max<size_t>(limits.batch, 1)),
        batch_bytes_(limits.batch_bytes),
        large_jobs_(std::max<size_t>(limits.large_jobs, 1)),
        wake_room_(std::max<size_t>(1, std::min(batch_, window / 2))),
        need_(need),
        produce_(produce),
        consume_(consume),
        ring_(ring),
        buffers_(window),
        has_work_(window),
        is_large_(window),
        ready_(std::make_unique<std::atomic<bool>[]>(window)) {}
  ThreadedRun(const ThreadedRun&) = delete;
  ThreadedRun& operator=(const ThreadedRun&) = delete;

  // Starts up to `workers` threads, which never take an interruption: it
  // reaches this thread, which owns the files to clean up. Out of threads
  // (a process limit, say), it goes on with those running. Returns whether
  // any runs.
  bool StartWorkers(size_t workers) {
    threads_.reserve(workers);
    const ScopedInterruptBlock block;
    for (size_t w = 0; w < workers; ++w) {
      try {
        threads_.emplace_back([this, w] { Work(w); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    return !threads_.empty();
  }

  // Consumes every job in order on this thread. Whatever consume or a
  // worker threw leaves once the workers have finished the jobs they had
  // started and start no more.
  void ConsumeAll() {
    try {
      ConsumeInOrder();
    } catch (...) {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
        may_start_.notify_all();
      }
      threads_.clear();
      throw;
    }
  }

 private:
  // Starting jobs, under mu_.

  // The need of job next_, asked once.
  std::optional<size_t> NeedOfNext() {
    if (next_need_of_ != next_) {
      next_need_ = need_(next_);
      next_need_of_ = next_;
    }
    return next_need_;
  }
  // Whether job next_ may start now, as far as its buffer goes: it fits in
  // the ring, and a large one is not one too many.
  bool FitsNext() {
    const size_t n = NeedOfNext().value_or(0);
    return ring_.Fits(n) && (n < batch_bytes_ || large_ < large_jobs_);
  }
  bool MayTakeNext() {
    return next_ < count_ && next_ - consumed_ < window_ && FitsNext();
  }
  // A waiting worker is woken only once there is room for a batch (or for
  // the jobs left), so that a writer slower than the workers does not wake
  // one for every job it hands over.
  bool WorthWaking() {
    const size_t want = std::min(wake_room_, count_ - std::min(next_, count_));
    return next_ < count_ && next_ - consumed_ + want <= window_ && FitsNext();
  }
  // Starts job next_; a job with nothing to produce is ready at once.
  // Returns the bytes of its buffer.
  size_t TakeNext() {
    const std::optional<size_t> n = NeedOfNext();
    const size_t slot = next_ % window_;
    buffers_[slot] = n ? ring_.Take(*n) : std::span<char>();
    has_work_[slot] = n.has_value();
    is_large_[slot] = n && *n >= batch_bytes_;
    if (is_large_[slot]) ++large_;
    if (!n) ready_[slot].store(true);
    ++next_;
    return n.value_or(0);
  }

  // A worker.

  // Nothing leaves a worker: what it throws (a failed allocation, say)
  // stops the run and is carried to the calling thread.
  void Work(size_t worker) {
    try {
      TakeAndProduce(worker);
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!thrown_) thrown_ = std::current_exception();
      stop_ = true;
      may_start_.notify_all();
      finished_.notify_all();
    }
  }

  // Takes batches and produces their jobs until none is left to start or
  // the run stops.
  void TakeAndProduce(size_t worker) {
    // The jobs of the batch taken that have something to produce, noted
    // while mu_ is held: once it is let go, the slot of a job with nothing
    // to produce may already serve a later job.
    std::vector<size_t> mine;
    mine.reserve(std::min(batch_, window_));
    std::unique_lock lock(mu_);
    while (TakeBatch(lock, mine)) {
      lock.unlock();
      ProduceBatch(worker, mine);
      lock.lock();
    }
  }

  // Waits under `lock` until a batch is worth taking, then starts the next
  // jobs, up to a batch of them, and notes in `mine` those with something
  // to produce. False when the run stops or no job is left to start.
  bool TakeBatch(std::unique_lock<std::mutex>& lock,
                 std::vector<size_t>& mine) {
    ++idle_;
    may_start_.wait(lock,
                    [&] { return stop_ || next_ >= count_ || WorthWaking(); });
    --idle_;
    if (stop_ || next_ >= count_) return false;
    const size_t first = next_;
    size_t bytes = 0;
    do {
      bytes += TakeNext();
    } while (next_ - first < batch_ && bytes < batch_bytes_ && MayTakeNext());
    const size_t last = next_;
    mine.clear();
    for (size_t i = first; i < last; ++i) {
      if (has_work_[i % window_]) mine.push_back(i);
    }
    if (next_ >= count_) {
      may_start_.notify_all();  // nothing left to start: the others end
    } else if (idle_ > 0 && WorthWaking()) {
      may_start_.notify_one();
    }
    const size_t waited = waited_for_.load();
    if (waited >= first && waited < last) finished_.notify_one();
    return true;
  }

  // Produces the jobs `mine`, without the lock, each ready once produced;
  // the calling thread is told when it waits for that one.
  void ProduceBatch(size_t worker, const std::vector<size_t>& mine) {
    for (const size_t i : mine) {
      if (stop_) break;
      const size_t slot = i % window_;
      produce_(worker, i, buffers_[slot]);
      ready_[slot].store(true);
      if (waited_for_.load() == i) {
        std::lock_guard notify_lock(mu_);
        finished_.notify_one();
      }
    }
  }

  // The calling thread.

  void ConsumeInOrder() {
    for (size_t i = 0; i < count_; ++i) {
      AwaitJob(i);
      if (!HandOver(i)) return;
    }
  }

  // Returns once job `i` is ready, or throws again what a worker threw
  // before it was.
  void AwaitJob(size_t i) {
    std::atomic<bool>& done = ready_[i % window_];
    if (done.load()) return;
    std::unique_lock lock(mu_);
    // Caught up with the workers: jobs with nothing to produce are started
    // here rather than waited for.
    if (next_ == i) {
      for (const size_t first = next_;
           next_ - first < batch_ && MayTakeNext() && !NeedOfNext();) {
        TakeNext();
      }
    }
    if (!done.load()) {
      waited_for_.store(i);
      finished_.wait(lock, [&] { return done.load() || thrown_; });
      waited_for_.store(kNone);
      // A job a worker failed is never ready.
      if (!done.load()) std::rethrow_exception(thrown_);
    }
  }

  // Consumes job `i`, which is ready, and gives back its buffer and its
  // place in the window. False when consume refused it: the run stops.
  bool HandOver(size_t i) {
    const size_t slot = i % window_;
    ready_[slot].store(false);
    const std::span<char> buffer = buffers_[slot];
    const bool go_on = consume_(i, buffer);
    std::lock_guard lock(mu_);
    consumed_ = i + 1;
    ring_.GiveBack(buffer);
    if (is_large_[slot]) --large_;
    if (!go_on) {
      stop_ = true;
      may_start_.notify_all();
      return false;
    }
    if (idle_ > 0 && WorthWaking()) may_start_.notify_one();
    return true;
  }

  const size_t count_;
  const size_t window_;
  const size_t batch_;
  const size_t batch_bytes_;
  const size_t large_jobs_;
  const size_t wake_room_;
  const Need& need_;
  const Produce& produce_;
  const Consume& consume_;
  BufferRing& ring_;

  std::mutex mu_;
  std::condition_variable may_start_;  // room for more jobs, or stop
  std::condition_variable finished_;   // the job the consumer waits for
  // Under mu_:
  size_t next_ = 0;      // the next job to start
  size_t consumed_ = 0;  // jobs handed over so far
  size_t idle_ = 0;      // workers waiting for room
  size_t large_ = 0;     // jobs in flight with large buffers
  std::optional<size_t> next_need_;
  size_t next_need_of_ = kNone;  // the job next_need_ belongs to
  // By slot; those of a started job are left alone until it is consumed.
  std::vector<std::span<char>> buffers_;
  std::vector<char> has_work_;
  std::vector<char> is_large_;
  // What a worker threw, which ends the run: the calling thread throws it
  // again once the workers have stopped.
  std::exception_ptr thrown_;
  // Without mu_:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> waited_for_{kNone};  // by the consumer
  const std::unique_ptr<std::atomic<bool>[]> ready_;
  // Last, so that they are joined, having finished the jobs they had
  // started, before anything they use goes.
  std::vector<std::jthread> threads_;
};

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

void RunOrderedInBudget(size_t count, size_t workers,
                        const OrderedBudget& limits, const Need& need,
                        const Produce& produce, const Consume& consume) {
  const size_t window = std::max<size_t>(limits.window, 1);
  const RunShape shape = SettleShape(count, workers, window, limits, need);
  const RegionCharge charge(limits.shared, shape.region);
  BufferRing ring(charge.region(), window);
  if (shape.workers == 0 || count <= 1) {
    return RunInTurn(count, need, produce, consume, ring);
  }
  ThreadedRun run(count, window, limits, need, produce, consume, ring);
  // With no thread to be had, the work is done on this thread alone.
  if (!run.StartWorkers(shape.workers)) {
    return RunInTurn(count, need, produce, consume, ring);
  }
  run.ConsumeAll();
  // The workers join as `run` goes, after finishing the jobs they had
  // started.
}

}  // namespace inkbinder
