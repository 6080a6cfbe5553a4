// Replays every saved fuzz input under fuzz/regressions/<target>/ and every
// generated seed through the same checks the fuzz targets run.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "testing/fs.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_seeds.h"

namespace inkbinder::testing {

// Test names and failure output show the target by name.
void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

class FuzzRegressionsTest : public ::testing::TestWithParam<FuzzTarget> {};

// Every saved input, in a folder named after its target, passes that
// target's check again.
TEST(FuzzRegressionsReplayTest, SavedInputsPass) {
  const fs::path root = fs::path(INKBINDER_SOURCE_DIR) / "fuzz" / "regressions";
  size_t replayed = 0;
  for (const auto& dir : fs::directory_iterator(root)) {
    const std::string name = dir.path().filename().string();
    const FuzzTarget* target = nullptr;
    for (const FuzzTarget& t : FuzzTargets()) {
      if (name == t.name) target = &t;
    }
    ASSERT_NE(target, nullptr) << "no fuzz target named " << name;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      bool ok = false;
      const std::string data = ReadFileOrEmpty(entry.path().string(), &ok);
      ASSERT_TRUE(ok) << entry.path();
      EXPECT_EQ(target->check(data), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

TEST_P(FuzzRegressionsTest, SeedsPass) {
  const auto seeds = FuzzSeeds(GetParam().name);
  ASSERT_FALSE(seeds.empty());
  for (size_t i = 0; i < seeds.size(); ++i) {
    EXPECT_EQ(GetParam().check(seeds[i]), "") << "seed-" << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FuzzRegressionsTest,
                         ::testing::ValuesIn(FuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

TEST(FuzzRoundTripInputTest, EncodeAndDecodeAreInverse) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"", ""}, {"a/b.txt", std::string("x\0y", 3)}, {"d/", ""}};
  EXPECT_EQ(DecodeRoundTripInput(EncodeRoundTripInput(entries)), entries);
  // A length running past the end takes what is left.
  EXPECT_EQ(DecodeRoundTripInput(std::string("\x05"
                                             "ab",
                                             3)),
            (std::vector<std::pair<std::string, std::string>>{{"ab", ""}}));
}

}  // namespace
}  // namespace inkbinder::testing
