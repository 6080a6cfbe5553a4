#include "base/interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace inkbinder {
namespace {

// A place for one file. The handler reads only places whose state it sees
// armed; the owner fills a place before arming it and disarms it before
// reuse.
enum State : int { kFree, kTaken, kArmed };

struct Place {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Place places[kMaxRemovedOnInterrupt];

// Calls `f` with each interrupt signal.
template <typename F>
void ForEachInterruptSignal(F f) {
  for (int sig : kInterruptSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachInterruptSignal([&](int sig) { sigaddset(&set, sig); });
  return set;
}

// Only async-signal-safe calls: unlinkat, sigaction, raise, pthread_sigmask.
extern "C" void OnInterrupt(int sig) {
  for (Place& place : places) {
    if (place.state.load(std::memory_order_acquire) == kArmed) {
      (void)unlinkat(place.dir_fd, place.name, 0);
    }
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)sigaction(sig, &fallback, nullptr);
  // The signal stays blocked while its handler runs: raised again, it waits
  // until it is unblocked here, and then ends the process.
  (void)raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    // One interruption at a time: the others wait, and the process is gone
    // before they would be taken.
    action.sa_mask = InterruptSet();
    action.sa_flags = SA_RESTART;
    ForEachInterruptSignal([&](int sig) {
      struct sigaction old = {};
      if (sigaction(sig, nullptr, &old) != 0) return;
      const bool ignored =
          (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
      if (!ignored) (void)sigaction(sig, &action, nullptr);
    });
  });
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(int dir_fd, std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX) return;
  InstallHandlers();
  for (size_t i = 0; i < kMaxRemovedOnInterrupt; ++i) {
    int expected = kFree;
    if (!places[i].state.compare_exchange_strong(expected, kTaken)) continue;
    places[i].dir_fd = dir_fd;
    std::memcpy(places[i].name, name.data(), name.size());
    places[i].name[name.size()] = '\0';
    places[i].state.store(kArmed, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemoveOnInterrupt::RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemoveOnInterrupt& RemoveOnInterrupt::operator=(
    RemoveOnInterrupt&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemoveOnInterrupt::Release() {
  if (slot_ < 0) return;
  places[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

void IgnoreInterrupts() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // A signal that is pending when its action becomes SIG_IGN is discarded.
  ForEachInterruptSignal(
      [&](int sig) { (void)sigaction(sig, &ignore, nullptr); });
}

ScopedInterruptBlock::ScopedInterruptBlock() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

ScopedInterruptBlock::~ScopedInterruptBlock() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace inkbinder
