// Runs numbered jobs on a few worker threads and hands them to the calling
// thread strictly in number order, never starting a job more than a fixed
// window ahead of the one being handed over, so that the results held at
// once stay bounded. It stores no results: callers keep them in slots of
// their own, indexed by job number modulo the window, or in the buffers it
// hands out from one region of a fixed size.
#ifndef INKBINDER_BASE_ORDERED_PIPELINE_H_
#define INKBINDER_BASE_ORDERED_PIPELINE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "base/limits.h"

namespace inkbinder {

class MemoryBudget;

// The worker count for CPU-bound jobs: one per hardware thread, at least 1
// and at most kMaxDefaultWorkers.
size_t DefaultWorkerCount();

// Calls produce(w, i) for every i in [0, count) on `workers` threads, w
// being the number of the thread running it (from 0, so that each thread
// can keep state of its own), and consume(i) on the calling thread in the
// order 0, 1, 2... Each consume(i)
// begins after produce(i) has returned, and produce(i + window) begins only
// after consume(i) has returned, so slot i % window is never used by two
// jobs at once. When consume returns false no further job is started or
// consumed. Returns once every started job has finished. With no workers,
// or a single job, produce (as thread 0) and consume alternate on the
// calling thread; no more workers are started than there are jobs. The
// worker threads block the interrupt signals (base/interrupt.h), so those
// reach the calling thread. No exception leaves a worker: one that produce
// throws there (a failed allocation, say) stops the run, no further job
// being started or consumed, and is thrown again on the calling thread once
// the workers have finished the jobs they had started, at the latest when
// its job's turn comes; one that consume throws leaves the same way. A
// thread that cannot be started, for want of memory too, is done without.
void RunOrdered(size_t count, size_t workers, size_t window,
                const std::function<void(size_t, size_t)>& produce,
                const std::function<bool(size_t)>& consume);

// How far RunOrderedInBudget may run ahead of the calling thread.
struct OrderedBudget {
  // Jobs started and not yet consumed, at most (as RunOrdered's window).
  size_t window = 1;
  // Bytes of the buffers of those jobs, at most: they all lie in one region
  // of this size, mapped when the first buffer is needed.
  size_t bytes = 0;
  // A worker takes up to this many consecutive jobs at once, as long as
  // their buffers stay under `batch_bytes`, so that jobs of little work
  // cost one hand-over between threads for many of them.
  size_t batch = 1;
  size_t batch_bytes = 0;
  // Jobs in flight whose buffers take `batch_bytes` or more, at most: as
  // many as the workers can keep busy, so that large jobs are not read
  // further ahead than that when the bytes would allow it.
  size_t large_jobs = static_cast<size_t>(-1);
  // Workers started, at most one for each this many bytes of buffers the
  // jobs need in all (none below it: the calling thread does the work);
  // 0 starts them whatever the bytes.
  size_t bytes_per_worker = kBytesPerWorker;
  // When set, the region is charged to it from the start of the run to its
  // end: it is no larger than what the budget then has free (in whole huge
  // pages), so that buffers the region cannot hold are given empty.
  MemoryBudget* shared = nullptr;
};

// Runs jobs as RunOrdered does, giving job i a buffer of need(i) bytes of
// its own from the moment it starts until consume(i) returns. A job starts
// only once its buffer fits beside those of the jobs in flight, so the
// memory they hold never exceeds `limits.bytes` whatever the number of
// workers (nor what the jobs need in all, rounded up to whole huge pages:
// a small run maps no more); the first job in flight always fits. A buffer that
// cannot be had at all (more than `limits.bytes`, or no memory for the region)
// is given empty: callers compare its size with what they asked for. Buffers
// hold whatever was left in them. A job whose need is nothing has nothing
// to produce: it is handed to consume, with an empty buffer, without a
// call to produce. `need` is called under a lock, on any thread, and must
// be cheap; it is also called for the jobs in order before any starts, until
// their bytes settle the region's size and the number of workers.
void RunOrderedInBudget(
    size_t count, size_t workers, const OrderedBudget& limits,
    const std::function<std::optional<size_t>(size_t)>& need,
    const std::function<void(size_t, size_t, std::span<char>)>& produce,
    const std::function<bool(size_t, std::span<char>)>& consume);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_ORDERED_PIPELINE_H_
