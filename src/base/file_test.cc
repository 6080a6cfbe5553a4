#include "base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fs.h"

namespace inkbinder {
namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 977);
  return s;
}

File OpenOrDie(const std::string& path, int flags) {
  auto file = File::Open(path, flags, 0644);
  EXPECT_TRUE(file.has_value()) << file.error().message;
  return file ? std::move(*file) : File();
}

// Ranges land after what the destination already holds, through buffers
// smaller and larger than the range, whether the destination is a file or
// a pipe; every byte written was handed to the inspector first, in order,
// and the source's own position is left where it was.
TEST(CopyRangeTest, CopiesTheRangeAfterWhatIsThere) {
  const std::string dir = testing::MakeTempDir();
  const std::string source = Pattern(9 << 20);
  testing::WriteFileOrDie(dir + "/source", source);
  struct Case {
    uint64_t offset, length;
    size_t buffer;
  };
  const Case cases[] = {{0, 0, 4096},
                        {0, 1, 4096},
                        {12345, 300000, 256 * 1024},
                        {12345, 300000, 1000},
                        {1, (9 << 20) - 1, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.offset << "+" << c.length << " via " << c.buffer);
    std::string buffer(c.buffer, '\0');
    std::string inspected;
    auto inspect = [&](const char* data, size_t n) {
      EXPECT_LE(n, c.buffer);
      inspected.append(data, n);
    };
    File from = OpenOrDie(dir + "/source", O_RDONLY);
    ASSERT_EQ(lseek(from.fd(), 77, SEEK_SET), 77);
    const std::string want =
        "head" + source.substr(c.offset, c.length) + "tail";

    File to = OpenOrDie(dir + "/to", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(to.WriteAll("head", 4));
    ASSERT_TRUE(CopyRange(from, c.offset, c.length, to, buffer, inspect));
    ASSERT_TRUE(to.WriteAll("tail", 4));
    EXPECT_TRUE(testing::ReadFileOrEmpty(dir + "/to") == want);
    EXPECT_TRUE(inspected == source.substr(c.offset, c.length));
    EXPECT_EQ(lseek(from.fd(), 0, SEEK_CUR), 77);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    File reader(fds[0], "pipe");
    File writer(fds[1], "pipe");
    std::string piped;
    std::thread drain([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(reader.fd(), buf, sizeof buf)) > 0) piped.append(buf, n);
    });
    ASSERT_TRUE(writer.WriteAll("head", 4));
    auto copied = CopyRange(from, c.offset, c.length, writer, buffer);
    ASSERT_TRUE(writer.WriteAll("tail", 4));
    writer = File();
    drain.join();
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_TRUE(piped == want);
  }
}

// The observer hears of every piece WriteAll puts in the file, and only
// of those, whichever object holds the file by then; an empty one hears
// nothing more.
TEST(FileTest, ObserverHearsOfEveryPieceWritten) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/observed";
  const std::string big = Pattern(3 << 20);
  std::vector<size_t> heard;
  File first = OpenOrDie(path, O_WRONLY | O_CREAT | O_TRUNC);
  first.ObserveWrites([&](size_t n) { heard.push_back(n); });
  ASSERT_TRUE(first.WriteAll("abc", 3));
  ASSERT_TRUE(first.WriteAll(big.data(), big.size()));
  File moved = std::move(first);
  ASSERT_TRUE(moved.WriteAll("de", 2));
  size_t total = 0;
  for (size_t n : heard) total += n;
  EXPECT_EQ(total, 3 + big.size() + 2);
  EXPECT_EQ(heard.front(), 3u);
  EXPECT_EQ(heard.back(), 2u);

  moved.ObserveWrites(nullptr);
  ASSERT_TRUE(moved.WriteAll("f", 1));
  EXPECT_EQ(testing::ReadFileOrEmpty(path).size(), total + 1);

  // A write the system refuses is not heard of.
  heard.clear();
  File read_only = OpenOrDie(path, O_RDONLY);
  read_only.ObserveWrites([&](size_t n) { heard.push_back(n); });
  EXPECT_FALSE(read_only.WriteAll("g", 1));
  EXPECT_TRUE(heard.empty());
}

// Every error names its file.
TEST(CopyRangeTest, Failures) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/source", Pattern(100000));
  File from = OpenOrDie(dir + "/source", O_RDONLY);
  File to = OpenOrDie(dir + "/to", O_WRONLY | O_CREAT | O_TRUNC);
  File full = OpenOrDie("/dev/full", O_WRONLY);
  File unreadable = OpenOrDie(dir + "/w", O_WRONLY | O_CREAT);
  testing::WriteFileOrDie(dir + "/w", "some bytes");
  struct Case {
    const char* what;
    const File& from;
    uint64_t offset, length;
    File& to;
    std::string want;
  };
  const Case cases[] = {
      {"source ends inside the range", from, 99000, 2000, to,
       "read " + dir + "/source: unexpected EOF"},
      {"range beyond the source", from, 200000, 10, to,
       "read " + dir + "/source: unexpected EOF"},
      {"full device", from, 0, 100000, full,
       "write /dev/full: no space left on device"},
      {"source not open for reading", unreadable, 0, 4, to,
       "read " + dir + "/w: bad file descriptor"},
  };
  std::string buffer(4096, '\0');
  for (const Case& c : cases) {
    auto copied = CopyRange(c.from, c.offset, c.length, c.to, buffer);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error().message, c.want) << c.what;
  }
}

// A path longer than 4 KiB, which only a book makes, is quoted up to 4 KiB
// and marked with its length; up to 4 KiB it is quoted whole.
TEST(SystemErrorTest, LongPathsAreCut) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/short", "abc");
  const struct {
    size_t length;
    int errnum;
    const char* reason;
  } cases[] = {
      {4000, ENOENT, "no such file or directory"},
      {4096, ENAMETOOLONG, "file name too long"},
      {4097, ENAMETOOLONG, "file name too long"},
      {70000, ENAMETOOLONG, "file name too long"},
  };
  std::string buffer(16, '\0');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string path = "/nonexistent";
    while (path.size() < c.length) path += "/d";
    path.resize(c.length);
    const std::string shown = c.length <= 4096
                                  ? path
                                  : path.substr(0, 4096) + "\u2026 (" +
                                        std::to_string(c.length) + " bytes)";
    auto opened = File::Open(path, O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().errnum, c.errnum);
    EXPECT_EQ(opened.error().message, "open " + shown + ": " + c.reason);
    // A file known by such a path.
    const File from(::open((dir + "/short").c_str(), O_RDONLY), path);
    File to = OpenOrDie(dir + "/to", O_WRONLY | O_CREAT | O_TRUNC);
    auto copied = CopyRange(from, 0, 10, to, buffer);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, "read " + shown + ": unexpected EOF");
  }
}

// `result` without its value.
template <typename T>
Result<void> Dropped(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A name holding a NUL byte reaches no system call cut short: it is refused
// as the system refuses it, and nothing is made under the part before it.
TEST(FileNamesTest, NamesHoldingANulByteAreRefused) {
  using namespace std::string_literals;
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/f", "there");
  auto base = OpenDirAll(dir, 0777);
  ASSERT_TRUE(base) << base.error().message;
  const std::string f = dir + "/f\0junk"s;
  const std::string d = dir + "/d\0junk"s;
  const struct {
    const char* what;
    std::function<Result<void>()> call;
    std::string want;
  } cases[] = {
      {"Open",
       [&] {
         return Dropped(File::Open(f, O_WRONLY | O_CREAT | O_TRUNC, 0644));
       },
       "open " + f + ": invalid argument"},
      {"OpenAt",
       [&] {
         return Dropped(File::OpenAt(*base, "f\0junk"s, f, O_WRONLY | O_TRUNC));
       },
       "open " + f + ": invalid argument"},
      {"ReadWholeFile", [&] { return Dropped(ReadWholeFile(f)); },
       "open " + f + ": invalid argument"},
      {"MkdirAll", [&] { return MkdirAll(d + "/e", 0777); },
       "mkdir " + d + ": invalid argument"},
      {"MkdirAllBeneath",
       [&] {
         const std::string path = d + "/e";
         return Dropped(MkdirAllBeneath(*base, path, dir.size() + 1, 0777));
       },
       "mkdir " + d + ": invalid argument"},
  };
  for (const auto& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.want) << c.what;
    EXPECT_EQ(result.error().errnum, EINVAL) << c.what;
  }
  EXPECT_EQ(testing::ListDir(dir), std::vector<std::string>{"f"});
  EXPECT_EQ(testing::ReadFileOrEmpty(dir + "/f"), "there");
}

// Directories are made one element at a time from their parent; beneath a
// directory, nothing but a directory is gone through, never a link.
TEST(MkdirAllTest, BeneathADirectoryOnlyDirectoriesLeadOn) {
  const std::string top = testing::MakeTempDir();
  const std::string outside = testing::MakeTempDir();
  ASSERT_EQ(mkdir((top + "/d").c_str(), 0700), 0);
  testing::WriteFileOrDie(top + "/file", "");
  ASSERT_EQ(symlink(outside.c_str(), (top + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (top + "/dangling").c_str()), 0);
  std::string too_long = top;
  while (too_long.size() < PATH_MAX) too_long += "/a";
  // As a message quotes it: 4 KiB of it at most.
  const std::string too_long_shown =
      too_long.size() <= 4096 ? too_long
                              : too_long.substr(0, 4096) + "\u2026 (" +
                                    std::to_string(too_long.size()) + " bytes)";
  const struct {
    const char* what;
    std::string rel;
    std::string want;  // the error, with TOP for the top; "" for none
  } cases[] = {
      {"new", "x/y/z", ""},
      {"existing", "d", ""},
      {"existing and new", "d/n/", ""},
      {"nothing", "", ""},
      {"a file", "file/x", "mkdir TOP/file: not a directory"},
      {"a link to a directory", "link/x", "mkdir TOP/link: not a directory"},
      {"a dangling link", "dangling/x", "mkdir TOP/dangling: not a directory"},
      {"a way up", "d/../x", "mkdir TOP/d/..: invalid cross-device link"},
      {"too long a path", too_long.substr(top.size() + 1) + "/b",
       "mkdir " + too_long_shown + ": file name too long"},
  };
  auto base = OpenDirAll(top, 0777);
  ASSERT_TRUE(base) << base.error().message;
  for (const auto& c : cases) {
    const std::string path = c.rel.empty() ? top : top + "/" + c.rel;
    auto dir = MkdirAllBeneath(*base, path, top.size() + 1, 0777);
    if (c.want.empty()) {
      ASSERT_TRUE(dir) << c.what << ": " << dir.error().message;
      struct stat got, want;
      ASSERT_EQ(fstat(dir->fd(), &got), 0);
      ASSERT_EQ(stat(path.c_str(), &want), 0) << c.what;
      EXPECT_EQ(got.st_ino, want.st_ino) << c.what;
      continue;
    }
    ASSERT_FALSE(dir) << c.what;
    std::string want = c.want;
    if (want.find("TOP") != std::string::npos) {
      want.replace(want.find("TOP"), 3, top);
    }
    EXPECT_EQ(dir.error().message, want) << c.what;
  }
  EXPECT_EQ(testing::ListDir(outside), std::vector<std::string>{});
  EXPECT_EQ(
      testing::ListDir(top),
      (std::vector<std::string>{"a", "d", "dangling", "file", "link", "x"}));

  // MkdirAll follows links, as paths do.
  ASSERT_TRUE(MkdirAll(top + "/link/x/y", 0777));
  EXPECT_EQ(testing::ListDir(outside + "/x"), std::vector<std::string>{"y"});
  auto dangling = MkdirAll(top + "/dangling/x", 0777);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().message,
            "mkdir " + top + "/dangling: file exists");
}

}  // namespace
}  // namespace inkbinder
