#include "base/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "testing/fs.h"
#include "testing/nobody_dir.h"

namespace inkbinder {
namespace {

using testing::WriteFileOrDie;

constexpr char kNew[] = "new archive";

// Each name under `dir` (recursively) with its type, permission bits and
// content or link text.
std::vector<std::string> Snapshot(const std::string& dir,
                                  const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const std::string& name : testing::ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    const std::string shown = prefix + name;
    if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      (void)!readlink(path.c_str(), target, sizeof target - 1);
      out.push_back(shown + " -> " + target);
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back(shown + "/ " + mode);
      for (std::string& inner : Snapshot(path, shown + "/")) {
        out.push_back(std::move(inner));
      }
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(shown + " " + mode + " " + testing::ReadFileOrEmpty(path));
    } else {
      out.push_back(shown + " " + mode + " (special)");
    }
  }
  return out;
}

// How many descriptors of this process lead to the file `st` describes.
int DescriptorsOf(const struct stat& st) {
  int found = 0;
  for (const std::string& fd : testing::ListDir("/proc/self/fd")) {
    struct stat at;
    if (stat(("/proc/self/fd/" + fd).c_str(), &at) == 0 &&
        at.st_dev == st.st_dev && at.st_ino == st.st_ino) {
      ++found;
    }
  }
  return found;
}

size_t ThreadCount() { return testing::ListDir("/proc/self/task").size(); }

Result<void> WriteAndCommit(OutputFile& out) {
  if (auto written = out.file().WriteAll(kNew, sizeof kNew - 1); !written) {
    return written;
  }
  return out.Commit();
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }

 private:
  mode_t old_umask_ = 0;
};

// Paths that open(2) with O_CREAT | O_TRUNC refuses fail with the same
// text, and nothing is created.
TEST_F(OutputFileTest, RefusesWhatOpenRefusesCreatingNothing) {
  const std::string dir = testing::MakeTempDir();
  WriteFileOrDie(dir + "/f", "kept");
  ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop2", (dir + "/loop").c_str()), 0);
  ASSERT_EQ(symlink("loop", (dir + "/loop2").c_str()), 0);
  ASSERT_EQ(symlink("missing/x.cbz", (dir + "/into-missing").c_str()), 0);
  ASSERT_EQ(symlink("newdir/", (dir + "/to-slash").c_str()), 0);
  const std::vector<std::string> before = Snapshot(dir);
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"missing/out.cbz", "no such file or directory"},
      {"f/out.cbz", "not a directory"},
      {"new/", "is a directory"},
      {"f/", "is a directory"},
      {"d", "is a directory"},
      {"d/", "is a directory"},
      {"loop", "too many levels of symbolic links"},
      {"loop/out.cbz", "too many levels of symbolic links"},
      {"into-missing", "no such file or directory"},
      {"to-slash", "is a directory"},
      {"to-slash/", "is a directory"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    auto out = OutputFile::Create(path);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message, "open " + path + ": " + c.reason);
    EXPECT_EQ(Snapshot(dir), before) << c.name;
  }
}

// The output path "out.cbz" in a scratch directory set up by `setup`:
// dropped without Commit everything stays as it was; committed, the
// directory holds `after`.
TEST_F(OutputFileTest, ReplacesTheFileOnlyOnCommit) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> setup;
    std::vector<std::string> after;
  } cases[] = {
      {"new file", [](const std::string&) {}, {"out.cbz 0644 new archive"}},
      {"file keeps its mode",
       [](const std::string& d) {
         WriteFileOrDie(d + "/out.cbz", "old");
         chmod((d + "/out.cbz").c_str(), 0604);
       },
       {"out.cbz 0604 new archive"}},
      {"link stays a link, its file is replaced",
       [](const std::string& d) {
         mkdir((d + "/sub").c_str(), 0755);
         WriteFileOrDie(d + "/sub/real.cbz", "old");
         chmod((d + "/sub/real.cbz").c_str(), 0640);
         ASSERT_EQ(symlink("sub/real.cbz", (d + "/out.cbz").c_str()), 0);
       },
       {"out.cbz -> sub/real.cbz", "sub/ 0755",
        "sub/real.cbz 0640 new archive"}},
      {"chain of links",
       [](const std::string& d) {
         mkdir((d + "/sub").c_str(), 0755);
         WriteFileOrDie(d + "/sub/real.cbz", "old");
         ASSERT_EQ(symlink("real.cbz", (d + "/sub/mid.cbz").c_str()), 0);
         ASSERT_EQ(symlink("sub/mid.cbz", (d + "/out.cbz").c_str()), 0);
       },
       {"out.cbz -> sub/mid.cbz", "sub/ 0755", "sub/mid.cbz -> real.cbz",
        "sub/real.cbz 0644 new archive"}},
      {"dangling link gets its file",
       [](const std::string& d) {
         mkdir((d + "/sub").c_str(), 0755);
         ASSERT_EQ(symlink("sub/new.cbz", (d + "/out.cbz").c_str()), 0);
       },
       {"out.cbz -> sub/new.cbz", "sub/ 0755", "sub/new.cbz 0644 new archive"}},
      // The path named is replaced; the file's other names keep the old
      // content.
      {"hard link",
       [](const std::string& d) {
         WriteFileOrDie(d + "/other.cbz", "old");
         ASSERT_EQ(link((d + "/other.cbz").c_str(), (d + "/out.cbz").c_str()),
                   0);
       },
       {"other.cbz 0644 old", "out.cbz 0644 new archive"}},
  };
  for (const auto& c : cases) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.what << (commit ? ", " : ", not") << " committed");
      const std::string dir = testing::MakeTempDir();
      c.setup(dir);
      const std::vector<std::string> before = Snapshot(dir);
      {
        auto out = OutputFile::Create(dir + "/out.cbz");
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_TRUE(out->file().WriteAll(kNew, sizeof kNew - 1));
        // Until then the data is in a hidden file beside the destination
        // that only this user may open, whatever the final bits.
        std::vector<std::string> added;
        std::ranges::set_difference(Snapshot(dir), before,
                                    std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(std::regex_match(
            added[0], std::regex(R"((sub/)?\.[a-z]+\.cbz\.[0-9a-f]{16} )"
                                 "0600 new archive")))
            << added[0];
        if (commit) {
          auto done = out->Commit();
          ASSERT_TRUE(done) << done.error().message;
        }
      }
      EXPECT_EQ(Snapshot(dir), commit ? c.after : before);
    }
  }
}

// The final bits come at the commit: 0666 minus the umask for a new file,
// a replaced file's own whatever the umask.
TEST(OutputFileModeTest, FinalBitsFollowTheUmaskOrTheReplacedFile) {
  const struct {
    mode_t umask;
    mode_t replaced;  // 0: no file there before
    mode_t after;
  } cases[] = {
      {022, 0, 0644}, {0, 0, 0666},      {077, 0, 0600},  {027, 0, 0640},
      {002, 0, 0664}, {077, 0604, 0604}, {0, 0600, 0600}, {022, 0755, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask
                                      << ", replacing " << c.replaced);
    const std::string dir = testing::MakeTempDir();
    const std::string path = dir + "/out.cbz";
    if (c.replaced != 0) {
      WriteFileOrDie(path, "old");
      ASSERT_EQ(chmod(path.c_str(), c.replaced), 0);
    }
    const mode_t old_umask = umask(c.umask);
    auto out = OutputFile::Create(path);
    umask(old_umask);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(WriteAndCommit(*out));
    char want[32];
    snprintf(want, sizeof want, "out.cbz %04o new archive", c.after);
    EXPECT_EQ(Snapshot(dir), std::vector<std::string>{want});
  }
}

// A directory's default ACL, not the umask, gives a new file its bits.
TEST(OutputFileModeTest, FinalBitsFollowTheDirectorysDefaultAcl) {
  // The entries of a POSIX ACL as the system stores it: owner, group and
  // others, each with its permissions.
  auto acl = [](uint16_t owner, uint16_t group, uint16_t others) {
    std::string value;
    auto put = [&](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        value.push_back(static_cast<char>(v >> (8 * i)));
      }
    };
    put(2, 4);  // version
    const uint32_t kNoId = UINT32_MAX;
    for (const auto& [tag, perm] : {std::pair<uint16_t, uint16_t>{1, owner},
                                    {4, group},
                                    {0x20, others}}) {
      put(tag, 2);
      put(perm, 2);
      put(kNoId, 4);
    }
    return value;
  };
  const struct {
    mode_t umask;
    std::string acl;
    mode_t after;
  } cases[] = {
      {077, acl(6, 4, 4), 0644},
      {0, acl(6, 0, 0), 0600},
      {022, acl(6, 6, 6), 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask
                                      << ", new files " << c.after);
    const std::string dir = testing::MakeTempDir();
    if (setxattr(dir.c_str(), "system.posix_acl_default", c.acl.data(),
                 c.acl.size(), 0) != 0) {
      GTEST_SKIP() << "no POSIX ACLs here: " << strerror(errno);
    }
    const mode_t old_umask = umask(c.umask);
    auto out = OutputFile::Create(dir + "/out.cbz");
    umask(old_umask);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(WriteAndCommit(*out));
    char want[32];
    snprintf(want, sizeof want, "out.cbz %04o new archive", c.after);
    EXPECT_EQ(Snapshot(dir), std::vector<std::string>{want});
  }
}

// A replaced file keeps its owner and group where the user may set them:
// root keeps both; a member of the file's group who is not its owner keeps
// the group, as `cp -p` does; a user outside the group gets a file of its
// own. A file replaced in a directory whose new files take its group
// (set-group-ID) keeps its own group too.
TEST(OutputFileOwnerTest, KeepsTheOwnerAndGroupWhereAllowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root may give files away and switch users";
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;
  // A group of which `nobody` is made a member.
  constexpr gid_t kStaff = 50;
  ASSERT_NE(nobody_gid, kStaff);
  const struct {
    const char* what;
    bool as_nobody;   // otherwise as root
    mode_t dir_mode;  // the directory is root's, of group kStaff
    uid_t uid;        // the replaced file's
    gid_t gid;
    mode_t mode;
    uid_t want_uid;
    gid_t want_gid;
  } cases[] = {
      {"root", false, 0775, nobody_uid, kStaff, 0640, nobody_uid, kStaff},
      {"a member of the group", true, 0775, 0, kStaff, 0660, nobody_uid,
       kStaff},
      {"a user outside the group", true, 0777, 0, 0, 0666, nobody_uid,
       nobody_gid},
      {"the owner, in a set-group-ID directory", true, 02777, nobody_uid,
       nobody_gid, 0644, nobody_uid, nobody_gid},
  };
  testing::NobodyDir place;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = place.MakeWorkDir();
    ASSERT_EQ(place.error(), "");
    const std::string dir = work + "/shared";
    const std::string path = dir + "/c.cbz";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, kStaff), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    WriteFileOrDie(path, "old");
    ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    constexpr int kCannotSwitch = 2;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.as_nobody && !testing::BecomeNobody({kStaff})) _exit(kCannotSwitch);
      // The object goes before the process does, with the thread that lets
      // go of the replaced file.
      const bool committed = [&] {
        auto out = OutputFile::Create(path);
        return out && WriteAndCommit(*out);
      }();
      _exit(committed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), kCannotSwitch)
        << "cannot switch to the unprivileged user nobody";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::ListDir(dir), std::vector<std::string>{"c.cbz"});
    EXPECT_EQ(testing::ReadFileOrEmpty(path), kNew);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.want_uid);
    EXPECT_EQ(st.st_gid, c.want_gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// Paths that are not regular files are written in place, as before.
TEST_F(OutputFileTest, WritesOtherFilesInPlace) {
  const std::string dir = testing::MakeTempDir();
  // A FIFO, read at the other end.
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto out = OutputFile::Create(fifo);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(WriteAndCommit(*out));
  char buf[64] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), ssize_t{sizeof kNew - 1});
  EXPECT_STREQ(buf, kNew);
  close(reader);
  // A descriptor's name in /proc (what /dev/stdout leads to) writes the
  // file that is open, even when it is a regular file.
  WriteFileOrDie(dir + "/open", "old content, longer than the new");
  const int fd = open((dir + "/open").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto proc = OutputFile::Create("/proc/self/fd/" + std::to_string(fd));
  ASSERT_TRUE(proc) << proc.error().message;
  ASSERT_TRUE(WriteAndCommit(*proc));
  struct stat opened, named;
  ASSERT_EQ(fstat(fd, &opened), 0);
  ASSERT_EQ(stat((dir + "/open").c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);
  close(fd);
  EXPECT_EQ(Snapshot(dir), (std::vector<std::string>{"fifo 0600 (special)",
                                                     "open 0644 new archive"}));
  auto null = OutputFile::Create("/dev/null");
  ASSERT_TRUE(null) << null.error().message;
  EXPECT_TRUE(WriteAndCommit(*null));
}

// Two writers of one path at once: each commit puts a whole file there.
TEST_F(OutputFileTest, ConcurrentWritersEachLeaveAWholeFile) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/out.cbz";
  auto first = OutputFile::Create(path);
  auto second = OutputFile::Create(path);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->file().WriteAll("first", 5));
  ASSERT_TRUE(second->file().WriteAll("second", 6));
  ASSERT_TRUE(first->Commit());
  EXPECT_EQ(testing::ReadFileOrEmpty(path), "first");
  ASSERT_TRUE(second->Commit());
  EXPECT_EQ(Snapshot(dir), std::vector<std::string>{"out.cbz 0644 second"});
}

// A file replacing another is sent to the disk while it is written, from
// a thread of its own: written over a while in many pieces, it arrives
// whole when committed, and an abandoned one leaves the old file alone.
TEST(OutputFileWriteBackTest, AReplacingFileArrivesWholeOrNotAtAll) {
  std::string data(24 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>(i * 2654435761u >> 24);
  }
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    const std::string dir = testing::MakeTempDir();
    const std::string path = dir + "/out.cbz";
    WriteFileOrDie(path, "old");
    {
      auto out = OutputFile::Create(path);
      ASSERT_TRUE(out);
      constexpr size_t kPiece = 1 << 20;
      for (size_t at = 0; at < data.size(); at += kPiece) {
        ASSERT_TRUE(out->file().WriteAll(data.data() + at, kPiece));
        // Time for the write-back to look at what is there.
        usleep(2000);
      }
      if (commit) {
        ASSERT_TRUE(out->Commit());
      }
    }
    EXPECT_EQ(testing::ListDir(dir), std::vector<std::string>{"out.cbz"});
    EXPECT_TRUE(testing::ReadFileOrEmpty(path) == (commit ? data : "old"));
  }
}

// A replacing file gets a thread for its write-back only once it holds a
// whole piece of a few megabytes: a small one has no use for it.
TEST(OutputFileWriteBackTest, StartsAThreadOnlyForALargeFile) {
  const struct {
    size_t bytes;
    size_t threads;  // besides those there before
  } cases[] = {{0, 0}, {100 << 10, 0}, {8 << 20, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes");
    const std::string dir = testing::MakeTempDir();
    const std::string path = dir + "/out.cbz";
    WriteFileOrDie(path, "old");
    const std::string data(c.bytes, 'x');
    const size_t before = ThreadCount();
    auto out = OutputFile::Create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->file().WriteAll(data.data(), data.size()));
    EXPECT_EQ(ThreadCount(), before + c.threads);
    ASSERT_TRUE(out->Commit());
    EXPECT_TRUE(testing::ReadFileOrEmpty(path) == data);
  }
}

// The replaced file stays open from the start, so that the rename does not
// free it, and is let go once the new file is in place: the path holds the
// new data, another name of the old file the old, and nothing of this
// process leads to the old file once the object is gone.
TEST_F(OutputFileTest, HoldsTheReplacedFileUntilTheNewOneIsInPlace) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "with another name" : "its only name");
    const std::string dir = testing::MakeTempDir();
    const std::string path = dir + "/out.cbz";
    const std::string old_data(1 << 20, 'o');
    WriteFileOrDie(path, old_data);
    if (linked) {
      ASSERT_EQ(link(path.c_str(), (dir + "/other").c_str()), 0);
    }
    struct stat old;
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    {
      auto out = OutputFile::Create(path);
      ASSERT_TRUE(out);
      EXPECT_EQ(DescriptorsOf(old), 1);
      ASSERT_TRUE(WriteAndCommit(*out));
      EXPECT_EQ(testing::ReadFileOrEmpty(path), kNew);
    }
    EXPECT_EQ(DescriptorsOf(old), 0);
    if (linked) {
      EXPECT_TRUE(testing::ReadFileOrEmpty(dir + "/other") == old_data);
    }
  }
}

// An interruption while the data is being written removes the new file
// and leaves the old one alone.
TEST_F(OutputFileTest, InterruptionLeavesThePathAsItWas) {
  const std::string dir = testing::MakeTempDir();
  WriteFileOrDie(dir + "/out.cbz", "old");
  const std::vector<std::string> before = Snapshot(dir);
  EXPECT_EXIT(
      {
        auto out = OutputFile::Create(dir + "/out.cbz");
        if (!out || !out->file().WriteAll(kNew, 4)) _exit(1);
        if (testing::ListDir(dir).size() != 2) _exit(2);
        raise(SIGINT);
        _exit(3);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(Snapshot(dir), before);
}

// An interrupt that arrives while the file is being put in place, or after:
// the file is the new one either way; the process dies of it, or ignores it
// and every later one when told to.
TEST_F(OutputFileTest, InterruptAfterTheCommit) {
  const struct {
    const char* what;
    OutputFile::AfterCommit after;
    std::function<bool(int)> ends;
  } cases[] = {
      {"dies", OutputFile::AfterCommit::kDie,
       ::testing::KilledBySignal(SIGINT)},
      {"ignores", OutputFile::AfterCommit::kIgnoreInterrupts,
       ::testing::ExitedWithCode(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testing::MakeTempDir();
    WriteFileOrDie(dir + "/out.cbz", "old");
    EXPECT_EXIT(
        {
          const rlimit no_core{};  // no core file (SIGQUIT)
          setrlimit(RLIMIT_CORE, &no_core);
          {
            auto out = OutputFile::Create(dir + "/out.cbz");
            if (!out || !out->file().WriteAll(kNew, sizeof kNew - 1)) _exit(1);
            const ScopedInterruptBlock block;
            raise(SIGINT);
            if (!out->Commit(c.after)) _exit(2);
          }
          for (int sig : kInterruptSignals) raise(sig);
          raise(SIGRTMIN);
          raise(SIGRTMAX);
          _exit(0);
        },
        c.ends, "");
    EXPECT_EQ(Snapshot(dir),
              std::vector<std::string>{"out.cbz 0644 " + std::string(kNew)});
  }
}

}  // namespace
}  // namespace inkbinder
