/*
 * Routes the global operator new family through two helpers that can pretend memory has run out.
 * Each helper first asks Fails, which numbers the allocations with an atomic counter and picks out
 * the one to refuse; otherwise it takes memory from the C library. A FailingAllocation holds
 * little itself: its constructor and destructor set and clear the shared atomics, so two alive at
 * once would overwrite each other's settings.
 */
#include "testing/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime defines operator new and delete itself, and
// leaves no room for others: under it they are not replaced.
#if defined(__SANITIZE_THREAD__)
#define INKBINDER_REPLACES_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test sits in an #if of its own because a preprocessor without __has_feature could
// not parse the call, even behind a false operand of &&.
#define INKBINDER_REPLACES_NEW 0
#endif
#endif
#ifndef INKBINDER_REPLACES_NEW
#define INKBINDER_REPLACES_NEW 1
#endif

namespace inkbinder::testing {
namespace {

// These are constant-initialized, so an operator new called during the start-up of other static
// objects already finds them ready.
std::atomic<bool> armed{false};
std::atomic<uint64_t> counted{0};
std::atomic<uint64_t> failing{0};  // the number of the one to fail; 0: none

// Whether the allocation being made is to fail.
bool Fails() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  // fetch_add gives each allocation a number of its own, from 1 on, across threads. One allocation
  // at most therefore equals the chosen number, and the ones after it succeed again; a chosen
  // number of 0 matches none.
  const uint64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == failing.load(std::memory_order_relaxed);
}

[[maybe_unused]] void* Allocate(std::size_t size) {
  if (Fails()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure, so an empty request
  // asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

[[maybe_unused]] void* AllocateAligned(std::size_t size,
                                       std::align_val_t align) {
  if (Fails()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? a : (size + a - 1) / a * a);
  // A request of 20 bytes at alignment 16 is rounded to (20 + 15) / 16 * 16 = 32; an empty one
  // gets a single unit of the alignment.
  return std::aligned_alloc(a, rounded);
}

}  // namespace

FailingAllocation::FailingAllocation(uint64_t nth) : nth_(nth) {
  counted.store(0);
  failing.store(nth);
  // Armed last, so that this thread counts nothing until the counter is back at 0 and the new
  // number is in place.
  armed.store(true);
}

FailingAllocation::~FailingAllocation() {
  // The counter keeps its value here; only the next constructor resets it.
  armed.store(false);
  failing.store(0);
}

uint64_t FailingAllocation::count() const { return counted.load(); }

bool FailingAllocation::Available() { return INKBINDER_REPLACES_NEW; }

}  // namespace inkbinder::testing

#if INKBINDER_REPLACES_NEW
using inkbinder::testing::Allocate;
using inkbinder::testing::AllocateAligned;

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
// Memory from malloc and from aligned_alloc is both released by free, so each delete form can
// ignore its size and alignment. The forms must be replaced together with the new forms above, or
// memory would go back to a different allocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(p);
}
#endif  // INKBINDER_REPLACES_NEW
