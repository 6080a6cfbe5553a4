#include "base/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/fs.h"
#include "testing/nobody_dir.h"

namespace inkbinder {
namespace {

using testing::WriteFileOrDie;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Links inside the tree are removed, never followed: what they point to,
// outside the tree, stays.
TEST(RemoveTreeTest, RemovesLinksNotWhatTheyPointTo) {
  const std::string scratch = testing::MakeTempDir();
  const std::string outside = scratch + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  WriteFileOrDie(outside + "/keep", "kept");
  const std::string tree = scratch + "/epub1";
  for (const char* dir : {"", "/OPS", "/OPS/img", "/OPS/empty", "/.hidden"}) {
    ASSERT_EQ(mkdir((tree + dir).c_str(), 0755), 0) << dir;
  }
  WriteFileOrDie(tree + "/mimetype", "application/epub+zip");
  WriteFileOrDie(tree + "/OPS/img/1.jpg", "page");
  WriteFileOrDie(tree + "/.hidden/.file", "x");
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/OPS/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("../../outside/keep", (tree + "/OPS/filelink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((tree + "/OPS/fifo").c_str(), 0600), 0);

  auto removed = RemoveTree(tree);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(testing::ReadFileOrEmpty(outside + "/keep"), "kept");
}

// The top itself is never followed either.
TEST(RemoveTreeTest, RefusesATopThatIsNoDirectory) {
  const std::string scratch = testing::MakeTempDir();
  const std::string target = scratch + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  WriteFileOrDie(target + "/keep", "kept");
  ASSERT_EQ(symlink(target.c_str(), (scratch + "/link").c_str()), 0);
  WriteFileOrDie(scratch + "/file", "x");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"link", "not a directory"},
      {"file", "not a directory"},
      {"missing", "no such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = scratch + "/" + c.name;
    auto removed = RemoveTree(path);
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().message, "remove " + path + ": " + c.reason);
  }
  EXPECT_TRUE(Exists(scratch + "/link"));
  EXPECT_TRUE(Exists(scratch + "/file"));
  EXPECT_EQ(testing::ReadFileOrEmpty(target + "/keep"), "kept");
}

// Entry names may nest thousands of directories deep, far beyond PATH_MAX.
TEST(RemoveTreeTest, RemovesATreeDeeperThanAnyPath) {
  const std::string tree = testing::MakeTempDir() + "/deep";
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  const std::string name(200, 'd');
  int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int depth = 0; depth < 300; ++depth) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0) << depth;
    const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
  auto removed = RemoveTree(tree);
  ASSERT_TRUE(removed) << removed.error().message.substr(0, 200);
  EXPECT_FALSE(Exists(tree));
}

// Builds a tree whose directories and files keep their owner out in every
// way, then removes it; run as an unprivileged user, for whom modes bind.
// Returns what went wrong, "" when the tree is gone.
std::string RemoveLockedTree(const std::string& tree) {
  if (mkdir(tree.c_str(), 0700) != 0) return "cannot create " + tree;
  const struct {
    const char* dir;
    mode_t mode;
  } dirs[] = {{"none", 0},
              {"x", 0100},
              {"r", 0400},
              {"rx", 0500},
              {"w", 0200},
              {"rx/none", 0},
              {"rx/none/deeper", 0500}};
  // Innermost first is locked last, so that building can go on.
  for (const auto& d : dirs) {
    const std::string dir = tree + "/" + d.dir;
    if (mkdir(dir.c_str(), 0700) != 0) return "cannot create " + dir;
    WriteFileOrDie(dir + "/page", "data");
    if (chmod((dir + "/page").c_str(), 0) != 0) return "chmod page";
  }
  for (auto d = std::rbegin(dirs); d != std::rend(dirs); ++d) {
    if (chmod((tree + "/" + d->dir).c_str(), d->mode) != 0) return "chmod";
  }
  if (chmod(tree.c_str(), 0500) != 0) return "chmod top";
  auto removed = RemoveTree(tree);
  if (!removed) return removed.error().message;
  return Exists(tree) ? "still there" : "";
}

TEST(RemoveTreeTest, OpensUpDirectoriesThatKeepTheOwnerOut) {
  const std::string scratch = testing::MakeTempDir();
  // Root ignores the modes, so the check runs again as `nobody`.
  EXPECT_EQ(RemoveLockedTree(scratch + "/as-me"), "");
  if (getuid() != 0) return;
  testing::NobodyDir place;
  const std::string work = place.MakeWorkDir();
  ASSERT_EQ(place.error(), "");
  constexpr int kCannotSwitch = 2;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!testing::BecomeNobody()) _exit(kCannotSwitch);
    const std::string fault = RemoveLockedTree(work + "/as-nobody");
    if (!fault.empty()) fprintf(stderr, "%s\n", fault.c_str());
    _exit(fault.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kCannotSwitch) {
    GTEST_SKIP() << "cannot switch to the unprivileged user nobody";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Exists(work + "/as-nobody"));
}

// A bind mount of `from` on `to` while the object lives; mounted() is false
// when this process may not mount.
class ScopedBindMount {
 public:
  ScopedBindMount(const std::string& from, const std::string& to) : to_(to) {
    mounted_ = mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~ScopedBindMount() {
    if (mounted_) umount2(to_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string to_;
  bool mounted_ = false;
};

// Whatever is mounted inside the tree is not the tree's to remove: another
// file system, or another directory of the same file system bound there,
// which the device number alone cannot tell apart.
TEST(RemoveTreeTest, StopsAtAnotherMount) {
  for (const bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
    const std::string scratch = testing::MakeTempDir();
    const std::string tree = scratch + "/tree";
    const std::string mnt = tree + "/sub/mnt";
    const std::string victim = scratch + "/victim";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    std::optional<testing::ScopedTmpfs> tmpfs;
    std::optional<ScopedBindMount> bound;
    if (bind) {
      bound.emplace(victim, mnt);
    } else {
      tmpfs.emplace(mnt, 64 << 10);
    }
    if (!(bind ? bound->mounted() : tmpfs->mounted())) {
      GTEST_SKIP() << "cannot mount here (not root?)";
    }
    WriteFileOrDie(mnt + "/keep", "kept");
    auto removed = RemoveTree(tree);
    EXPECT_EQ(testing::ReadFileOrEmpty(mnt + "/keep"), "kept");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message,
              "remove " + mnt + ": invalid cross-device link");
  }
}

// The name is taken whole: one holding a NUL byte names no directory here,
// least of all the one its first part names.
TEST(RemoveTreeTest, RefusesANameHoldingANulByte) {
  const std::string tree = testing::MakeTempDir() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  WriteFileOrDie(tree + "/keep", "kept");
  const std::string name = tree + std::string("\0/junk", 6);
  auto removed = RemoveTree(name);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "remove " + name + ": invalid argument");
  EXPECT_EQ(testing::ReadFileOrEmpty(tree + "/keep"), "kept");
}

}  // namespace
}  // namespace inkbinder
