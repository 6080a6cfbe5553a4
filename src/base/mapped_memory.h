// Anonymous memory taken straight from the kernel for large tables and
// buffers: pages cost nothing until they are first written, and pages given
// back leave the process at once instead of staying with the allocator. It
// never grows or moves, and aligns to the page only.
#ifndef INKBINDER_BASE_MAPPED_MEMORY_H_
#define INKBINDER_BASE_MAPPED_MEMORY_H_

#include <cstddef>

#include "base/error.h"

namespace inkbinder {

class MappedMemory {
 public:
  MappedMemory() = default;
  MappedMemory(MappedMemory&& other) noexcept;
  MappedMemory& operator=(MappedMemory&& other) noexcept;
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;
  ~MappedMemory();

  // `size` bytes reading as zeros, none of them resident yet; nothing at
  // all for 0. With `reserve_swap` false the system does not set swap
  // aside for them, so that a large region that is mostly left untouched
  // does not count against its memory. Fails with
  // "mmap SIZE bytes: cannot allocate memory" (or the system's other
  // reason), keeping its errno.
  static Result<MappedMemory> Map(size_t size, bool reserve_swap = true);

  char* data() const { return data_; }
  size_t size() const { return size_; }

  // Gives back the whole pages inside [begin, end): they leave the
  // process's resident memory and read as zeros afterwards.
  void Release(size_t begin, size_t end);

  // Asks for transparent huge pages on the whole aligned huge pages
  // inside the region; only a hint, which the kernel may refuse.
  void AdviseHugePages();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace inkbinder

#endif  // INKBINDER_BASE_MAPPED_MEMORY_H_
