// Byte buffers held in std::string, sized without clearing what the caller
// is about to overwrite; large ones are laid out so the kernel can back them
// with huge pages. Nothing else: no pooling or alignment guarantees.
#ifndef INKBINDER_BASE_BUFFER_H_
#define INKBINDER_BASE_BUFFER_H_

#include <cstddef>
#include <string>

namespace inkbinder {

// The size of a transparent huge page on x86-64 and arm64 with 4 KiB pages.
// Buffers that grow to at least this size are rounded up to a multiple of
// it and offered to the kernel for huge pages: a page of a large entry then
// costs one page fault per 2 MiB instead of 512.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

// Asks for huge pages on the whole aligned huge pages inside [p, p + len).
// The advice is only a hint: a kernel without transparent huge pages, or
// with them switched off, refuses it and the pages stay small. Cannot fail.
void AdviseHugePages(char* p, size_t len);

// Gives `s` a capacity of at least `n`, a multiple of kHugePageSize (less
// the terminating NUL), keeping its content; the part of the new storage
// that covers whole aligned huge pages is advised for huge pages before
// anything is written to it. Never fails: without huge pages the buffer is
// simply an ordinary one.
void GrowForHugePages(std::string& s, size_t n);

// Gives `s` exactly `n` bytes, keeping the first min(n, s.size()) of them;
// the others are left as they are in memory, for the caller to overwrite.
// The capacity never shrinks, so a buffer reused for similar sizes is not
// reallocated.
inline void ResizeForOverwrite(std::string& s, size_t n) {
  if (n > s.capacity() && n >= kHugePageSize) GrowForHugePages(s, n);
  // The size comes from `n` itself, not from the operation's argument:
  // libstdc++ 12 passes the new capacity there when the string grows.
  s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

}  // namespace inkbinder

#endif  // INKBINDER_BASE_BUFFER_H_
