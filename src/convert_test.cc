#include "convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/fs.h"
#include "testing/scoped_tmpdir.h"

namespace inkbinder {
namespace {

using testing::ScopedTmpdir;

TEST(CreateExtractionDirTest, NameModeAndPlace) {
  const std::string tmp = testing::MakeTempDir();
  const mode_t old_umask = umask(0);
  {
    ScopedTmpdir scoped(tmp.c_str());
    auto first = CreateExtractionDir();
    auto second = CreateExtractionDir();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    const std::string prefix = tmp + "/epub";
    ASSERT_TRUE(first->starts_with(prefix)) << *first;
    const std::string number = first->substr(prefix.size());
    EXPECT_TRUE(testing::AllDigits(number)) << *first;
    EXPECT_LE(std::stoull(number), 0xFFFFFFFFull);
    struct stat st;
    ASSERT_EQ(stat(first->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  umask(old_umask);
}

TEST(CreateExtractionDirTest, EmptyTmpdirMeansSlashTmp) {
  ScopedTmpdir scoped("");
  auto dir = CreateExtractionDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->starts_with("/tmp/epub")) << *dir;
  rmdir(dir->c_str());
}

TEST(CreateExtractionDirTest, TmpdirThatIsAFile) {
  const std::string tmp = testing::MakeTempDir();
  testing::WriteFileOrDie(tmp + "/file", "x");
  ScopedTmpdir scoped((tmp + "/file").c_str());
  auto dir = CreateExtractionDir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().message.starts_with("mkdir " + tmp + "/file/epub"))
      << dir.error().message;
  EXPECT_TRUE(dir.error().message.ends_with(": not a directory"))
      << dir.error().message;
}

}  // namespace
}  // namespace inkbinder
