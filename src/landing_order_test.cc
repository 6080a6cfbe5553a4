#include "landing_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkbinder {
namespace {

// Entries in archive order, by their targets relative to the destination.
LandingOrder Plan(const std::vector<std::string>& targets, uint64_t seed = 7) {
  LandingOrder plan(seed);
  for (size_t i = 0; i < targets.size(); ++i) plan.Note(targets[i], i);
  return plan;
}

TEST(LandingOrderTest, AFileWaitsForEveryEntryThatDecidesIt) {
  const std::vector<std::string> entries = {
      "mimetype",         // 1
      "OPS/a.jpg",        // 2
      "OPS/content.opf",  // 3
      "OPS/b.jpg",        // 4
      "OPS/a.jpg",        // 5: written again
      "OPS/img",          // 6: a directory entry
      "OPS/img/c.jpg",    // 7
      "file",             // 8: a file where "file/x.jpg" needs a directory
      "dir/sub/d.jpg",    // 9: beneath "dir" and "dir/sub"
      "OPS/b.jpgx",       // 10: shares a prefix, not a directory
      "META-INF/container.xml",  // 11
  };
  const struct {
    const char* path;
    size_t needed;
  } cases[] = {
      {"mimetype", 1},
      {"OPS/a.jpg", 5},
      {"OPS/b.jpg", 4},
      {"OPS/content.opf", 3},
      {"OPS/img/c.jpg", 7},
      {"OPS/img", 7},
      {"OPS", 10},
      {"file/x.jpg", 8},
      {"file", 8},
      {"dir", 9},
      {"dir/sub", 9},
      {"dir/sub/d.jpg/deeper", 9},
      {"dir/other.jpg", 0},
      {"missing.jpg", 0},
      {"OPS/missing.jpg", 0},
      {"META-INF/container.xml", 11},
      {"", 11},  // the destination itself
  };
  for (const uint64_t seed : {uint64_t{0}, uint64_t{7}, ~uint64_t{0}}) {
    const LandingOrder plan = Plan(entries, seed);
    for (const auto& c : cases) {
      EXPECT_EQ(plan.Needed(c.path), c.needed)
          << "'" << c.path << "', seed " << seed;
    }
  }
}

TEST(LandingOrderTest, AnEntryNamingTheDestinationHoldsBackEverything) {
  const LandingOrder plan = Plan({"a.jpg", "", "b.jpg"});
  EXPECT_EQ(plan.Needed("a.jpg"), 2u);
  EXPECT_EQ(plan.Needed("b.jpg"), 3u);
  EXPECT_EQ(plan.Needed("c/d.jpg"), 2u);
}

// Past its bound the order keeps nothing more and every file waits for the
// whole archive, whatever the names.
TEST(LandingOrderTest, TooManyNamesMakeEveryFileWaitForAll) {
  LandingOrder plan(1);
  const size_t entries = LandingOrder::kMaxNoted + 10;
  for (size_t i = 0; i < entries; ++i) {
    plan.Note("p/" + std::to_string(i) + ".jpg", i);
  }
  EXPECT_EQ(plan.Needed("p/0.jpg"), entries);
  EXPECT_EQ(plan.Needed("missing.jpg"), entries);

  // Deep names count every directory.
  LandingOrder deep(1);
  std::string name;
  for (size_t i = 0; i <= LandingOrder::kMaxNoted; ++i) name += "d/";
  deep.Note(name + "x.jpg", 0);
  deep.Note("y.jpg", 1);
  EXPECT_EQ(deep.Needed("y.jpg"), 2u);
}

}  // namespace
}  // namespace inkbinder
