#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace inkbinder
