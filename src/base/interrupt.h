// Interruption by a signal that would end the process (SIGINT, SIGQUIT,
// SIGTERM, SIGHUP...): the files registered here are removed, then the
// process dies of that signal as if nothing had caught it, so that its
// parent sees it killed. A signal that was ignored when the first file was
// registered stays ignored. Nothing else is cleaned up; faults (SIGSEGV,
// SIGBUS, SIGABRT...) and SIGKILL are left alone, and SIGPIPE, which the
// program ignores, is no interrupt.
#ifndef INKBINDER_BASE_INTERRUPT_H_
#define INKBINDER_BASE_INTERRUPT_H_

#include <signal.h>

#include <cstddef>
#include <string_view>

#include "base/limits.h"

namespace inkbinder {

// The signals whose default action ends the process, faults aside: from a
// terminal (Ctrl-C, Ctrl-\ and a hang-up), another process, a resource
// limit (SIGXCPU) or a timer. The real-time signals, SIGRTMIN to SIGRTMAX,
// are interrupts too. SIGPIPE is not: it tells of a reader gone away, which
// must not change what a run does, so the program ignores it and a write to
// that reader fails with EPIPE; nor is SIGXFSZ, which the program ignores so
// that a write past the file-size limit fails like any other.
inline constexpr int kInterruptSignals[] = {
    SIGINT,    SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2,  SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,  SIGPWR,  SIGSTKFLT};

// While it is held, the file `name` in the directory open as `dir_fd` is
// removed when an interrupt signal arrives; the file itself is never
// touched otherwise. Registering installs the signal handlers the first
// time. When every place is taken (or `name` is too long) nothing is
// registered and armed() is false. The handler may run on any thread that
// does not block the signals: let only the thread that owns the file
// take them (ScopedInterruptBlock), so that the handler never meets the
// registration half made or half undone.
class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt() = default;
  RemoveOnInterrupt(int dir_fd, std::string_view name);
  RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt& operator=(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
  ~RemoveOnInterrupt() { Release(); }

  // Stops watching the file (once it has been renamed or removed).
  void Release();
  bool armed() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// Ignores every interrupt signal from now on, in the whole process, one
// already waiting included; registered files are then no longer removed.
// For the moment a run's outcome is final, so that a late interrupt cannot
// make it end as interrupted. Never fails.
void IgnoreInterrupts();

// Blocks the interrupt signals in the calling thread while it lives; threads
// started meanwhile keep them blocked for good.
class ScopedInterruptBlock {
 public:
  ScopedInterruptBlock();
  ~ScopedInterruptBlock();
  ScopedInterruptBlock(const ScopedInterruptBlock&) = delete;
  ScopedInterruptBlock& operator=(const ScopedInterruptBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace inkbinder

#endif  // INKBINDER_BASE_INTERRUPT_H_
