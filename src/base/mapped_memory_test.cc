#include "base/mapped_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace inkbinder {
namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Which pages of `memory` are resident, one flag a page.
std::vector<bool> Resident(const MappedMemory& memory) {
  std::vector<unsigned char> flags((memory.size() + kPage - 1) / kPage);
  EXPECT_EQ(mincore(memory.data(), memory.size(), flags.data()), 0);
  std::vector<bool> resident;
  for (unsigned char f : flags) resident.push_back(f & 1);
  return resident;
}

// A region costs nothing until written; released pages leave the process
// and read as zeros, while pages only partly inside the released range keep
// what they hold.
TEST(MappedMemoryTest, ReleasedPagesLeaveAndReadAsZeros) {
  for (const bool reserve_swap : {true, false}) {
    SCOPED_TRACE(reserve_swap ? "with swap set aside" : "without");
    auto memory = MappedMemory::Map(8 * kPage, reserve_swap);
    ASSERT_TRUE(memory) << memory.error().message;
    ASSERT_EQ(memory->size(), 8 * kPage);
    EXPECT_EQ(Resident(*memory), std::vector<bool>(8, false));
    EXPECT_TRUE(std::all_of(memory->data(), memory->data() + memory->size(),
                            [](char c) { return c == 0; }));
    std::fill(memory->data(), memory->data() + memory->size(), 'x');
    EXPECT_EQ(Resident(*memory), std::vector<bool>(8, true));

    // From the middle of page 1 to the middle of page 5: pages 2 to 4.
    memory->Release(kPage + kPage / 2, 5 * kPage + kPage / 2);
    const std::vector<bool> want = {true,  true, false, false,
                                    false, true, true,  true};
    EXPECT_EQ(Resident(*memory), want);
    for (size_t page = 0; page < 8; ++page) {
      EXPECT_EQ(memory->data()[page * kPage + kPage / 2], want[page] ? 'x' : 0)
          << page;
    }
    // A range past the end stops at the end.
    memory->Release(6 * kPage, 100 * kPage);
    EXPECT_FALSE(Resident(*memory)[7]);
  }
}

TEST(MappedMemoryTest, NothingForZeroBytesAndMovesKeepTheRegion) {
  auto empty = MappedMemory::Map(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data(), nullptr);
  EXPECT_EQ(empty->size(), 0u);

  auto memory = MappedMemory::Map(kPage);
  ASSERT_TRUE(memory);
  char* const data = memory->data();
  data[0] = 'y';
  MappedMemory moved(std::move(*memory));
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(memory->data(), nullptr);
  *memory = std::move(moved);
  EXPECT_EQ(memory->data()[0], 'y');
}

TEST(MappedMemoryTest, TooLargeARegionFailsWithTheSystemsReason) {
  auto huge = MappedMemory::Map(size_t{1} << 62);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "mmap " + std::to_string(size_t{1} << 62) +
                                      " bytes: cannot allocate memory");
  EXPECT_EQ(huge.error().errnum, ENOMEM);
}

}  // namespace
}  // namespace inkbinder
