#include "base/output_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testing/fs.h"

namespace inkbinder {
namespace {

// Where the umask alone decides, the bits told are those a file created
// with kNewFileMode really gets, whatever the umask.
TEST(UmaskedNewFileBitsTest, MatchesAFileReallyCreated) {
  const std::string dir = testing::MakeTempDir();
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  const mode_t old_mask = umask(022);
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
    umask(mask);
    const std::optional<mode_t> bits = UmaskedNewFileBits(dir_fd);
    if (!bits) {
      umask(old_mask);
      close(dir_fd);
      GTEST_SKIP() << "the umask does not decide alone in " << dir;
    }
    const std::string name = "f" + std::to_string(mask);
    const int fd =
        openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, kNewFileMode);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(*bits, st.st_mode & 07777) << std::oct << mask;
  }
  umask(old_mask);
  close(dir_fd);
}

// The bits asked for are set, special bits included, and a descriptor that
// names no file gives the errno of fchmod.
TEST(SetPermissionBitsTest, SetsTheBitsOrGivesTheErrno) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/f";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  for (const mode_t mode : {mode_t{0644}, mode_t{0600}, mode_t{04755},
                            mode_t{02750}, mode_t{0640}, mode_t{0}}) {
    EXPECT_EQ(SetPermissionBits(fd, mode), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
  close(fd);
  EXPECT_EQ(SetPermissionBits(-1, 0644), EBADF);
}

}  // namespace
}  // namespace inkbinder
