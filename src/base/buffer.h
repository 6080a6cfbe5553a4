// Byte buffers held in std::string, sized without clearing what the caller
// is about to overwrite. Nothing else: no pooling or alignment.
#ifndef INKBINDER_BASE_BUFFER_H_
#define INKBINDER_BASE_BUFFER_H_

#include <cstddef>
#include <string>

namespace inkbinder {

// Gives `s` exactly `n` bytes, keeping the first min(n, s.size()) of them;
// the others are left as they are in memory, for the caller to overwrite.
// The capacity never shrinks, so a buffer reused for similar sizes is not
// reallocated.
inline void ResizeForOverwrite(std::string& s, size_t n) {
  // The size comes from `n` itself, not from the operation's argument:
  // libstdc++ 12 passes the new capacity there when the string grows.
  s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

}  // namespace inkbinder

#endif  // INKBINDER_BASE_BUFFER_H_
