// A book being unpacked on a thread of its own while the caller reads the
// files that are already final: WaitFor tells when a file is as the whole
// archive will leave it (LandingOrder), Finish gives the unpacking's
// result. It does not cancel an unpacking under way.
#ifndef INKBINDER_BACKGROUND_UNZIP_H_
#define INKBINDER_BACKGROUND_UNZIP_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "landing_order.h"
#include "unzip.h"
#include "zip/stream_index.h"

namespace inkbinder {

class BackgroundUnzip {
 public:
  // Starts unpacking `input` into `dest` as unzip does with `options`,
  // noting streams in `streams` (when not null, which must outlive this).
  // Runs on a new thread with the interrupt signals blocked; with
  // `own_thread` false, or when no thread can be started (for want of
  // memory too), everything is unpacked here first.
  BackgroundUnzip(const std::string& input, const std::string& dest,
                  zip::StreamIndex* streams, UnzipOptions options = {},
                  bool own_thread = true);
  // Waits for the unpacking to end.
  ~BackgroundUnzip();
  BackgroundUnzip(const BackgroundUnzip&) = delete;
  BackgroundUnzip& operator=(const BackgroundUnzip&) = delete;

  // Waits until the file or directory `path` (the destination joined with
  // a clean relative path) is as the whole archive leaves it, or the
  // unpacking has ended. Returns false when the unpacking has failed, for
  // then the file may never be.
  bool WaitFor(std::string_view path);

  // Waits for the unpacking to end; its result, the same on every call:
  // unzip's error when it failed, "read INPUT: cannot allocate memory" when
  // memory ran out.
  const Result<void>& Finish();

 private:
  void Run();
  void EntriesWritten(size_t n);

  const std::string input_;
  const std::string dest_;
  zip::StreamIndex* const streams_;
  UnzipOptions options_;
  LandingOrder landing_order_;
  Error out_of_memory_;  // the result when memory runs out

  std::mutex mu_;
  std::condition_variable changed_;
  bool order_complete_ =
      false;  // landing_order_ is complete and no longer changes
  size_t entries_written_ = 0;  // entries written, from the first
  bool done_ = false;
  Result<void> result_;
  std::thread thread_;
};

}  // namespace inkbinder

#endif  // INKBINDER_BACKGROUND_UNZIP_H_
