// Runs numbered jobs on a few worker threads and hands them to the calling
// thread strictly in number order, never starting a job more than a fixed
// window ahead of the one being handed over, so that the results held at
// once stay bounded. It stores no results: callers keep them in slots of
// their own, indexed by job number modulo the window.
#ifndef INKBINDER_BASE_ORDERED_PIPELINE_H_
#define INKBINDER_BASE_ORDERED_PIPELINE_H_

#include <cstddef>
#include <functional>

namespace inkbinder {

// Beyond this many workers the one thread that writes the results, not the
// jobs, sets the pace, while each worker adds results held in memory.
inline constexpr size_t kMaxDefaultWorkers = 8;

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
// produce (as thread 0) and consume alternate on the calling thread. The
// worker threads block the interrupt signals (base/interrupt.h), so those
// reach the calling thread.
void RunOrdered(size_t count, size_t workers, size_t window,
                const std::function<void(size_t, size_t)>& produce,
                const std::function<bool(size_t)>& consume);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_ORDERED_PIPELINE_H_
