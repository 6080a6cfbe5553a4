#include "background_unzip.h"

#include <errno.h>

#include <new>
#include <system_error>
#include <utility>

#include "base/file.h"
#include "base/interrupt.h"
#include "base/path.h"

namespace inkbinder {

BackgroundUnzip::BackgroundUnzip(const std::string& input,
                                 const std::string& dest,
                                 zip::StreamIndex* streams,
                                 UnzipOptions options, bool own_thread)
    : input_(input),
      dest_(path::Clean(dest)),
      streams_(streams),
      options_(std::move(options)),
      landing_order_(RandomNumber()),
      out_of_memory_(SystemError("read", input, ENOMEM)) {
  options_.landing_order = &landing_order_;
  options_.entries_written = [this](size_t n) { EntriesWritten(n); };
  if (!own_thread) {
    Run();
    return;
  }
  {
    // Interrupts are left to the caller's thread, which owns the output.
    // They are blocked only while the thread starts, which inherits that.
    const ScopedInterruptBlock block;
    try {
      thread_ = std::thread([this] { Run(); });
      return;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  // No thread: unpacked here, where an interrupt ends the run as ever.
  Run();
}

BackgroundUnzip::~BackgroundUnzip() { (void)Finish(); }

void BackgroundUnzip::Run() {
  Result<void> result;
  try {
    result = unzip(input_, dest_, options_, streams_);
  } catch (const std::bad_alloc&) {
    // Made beforehand: saying so takes no memory.
    result = std::unexpected(std::move(out_of_memory_));
  }
  {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
    done_ = true;
  }
  changed_.notify_all();
}

void BackgroundUnzip::EntriesWritten(size_t n) {
  {
    std::lock_guard lock(mu_);
    entries_written_ = n;
    order_complete_ = true;
  }
  changed_.notify_all();
}

bool BackgroundUnzip::WaitFor(std::string_view path) {
  std::string_view rel;
  bool inside = true;
  if (path != dest_) {
    inside = dest_ == "/"
                 ? path.starts_with('/')
                 : path.size() > dest_.size() && path.starts_with(dest_) &&
                       path[dest_.size()] == '/';
    if (inside) path.remove_prefix(dest_ == "/" ? 1 : dest_.size() + 1);
    rel = path;
  }
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return order_complete_ || done_; });
  if (!done_) {
    // Outside the destination nothing is known: it waits for the end.
    const size_t needed = inside ? landing_order_.Needed(rel) : SIZE_MAX;
    changed_.wait(lock, [&] { return done_ || entries_written_ >= needed; });
  }
  return !done_ || result_.has_value();
}

const Result<void>& BackgroundUnzip::Finish() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace inkbinder
