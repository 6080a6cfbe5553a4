/*
 * Each object owns at most one private anonymous mapping, which Map creates, a move hands over
 * leaving the source null with size 0, and the destructor unmaps.
 */
#include "base/mapped_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/buffer.h"
#include "base/file.h"

namespace inkbinder {
namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

MappedMemory::MappedMemory(MappedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
  if (this != &other) {
    // The old region goes to a local that unmaps it at the end of this block, once the new one is
    // in place.
    MappedMemory old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedMemory::~MappedMemory() {
  if (data_ != nullptr) (void)munmap(data_, size_);
}

Result<MappedMemory> MappedMemory::Map(size_t size, bool reserve_swap) {
  MappedMemory memory;
  if (size == 0) return memory;
  const int flags =
      MAP_PRIVATE | MAP_ANONYMOUS | (reserve_swap ? 0 : MAP_NORESERVE);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  // mmap reports failure as MAP_FAILED, not null, so the destructor's null check would not catch
  // it if stored.
  if (p == MAP_FAILED) {
    return std::unexpected(
        SystemError("mmap", std::to_string(size) + " bytes", errno));
  }
  memory.data_ = static_cast<char*>(p);
  memory.size_ = size;
  return memory;
}

void MappedMemory::Release(size_t begin, size_t end) {
  const size_t page = PageSize();
  end = std::min(end, size_);
  // Rounding inwards spares pages only partly covered: with 4096-byte pages, [6144, 22528) becomes
  // [8192, 20480). A range within one page may end up with begin past end, hence the test before
  // subtracting.
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  if (begin < end) (void)madvise(data_ + begin, end - begin, MADV_DONTNEED);
}

void MappedMemory::AdviseHugePages() {
  inkbinder::AdviseHugePages(data_, size_);
}

}  // namespace inkbinder
