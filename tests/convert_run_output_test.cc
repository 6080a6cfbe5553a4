// Where whole conversion runs write their archive: down a pipe, over the
// input, through a symbolic link, to a device or a descriptor, to a pipe or
// FIFO whose reader goes away, and from two runs to one output at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/convert_runs.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"

namespace inkbinder {
namespace {

using testing::kOldOutput;
using testing::ModeOf;
using testing::NoisyBook;
using testing::RunFolder;
using testing::RunInkbinder;
using testing::ThreePageBook;
using testing::WorkIn;

TEST(ConvertRunTest, SeriesOptionAndOutputPipe) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  std::string out;
  // The writer never seeks, so the archive can go down a pipe.
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && TMPDIR=" + testing::ShellQuote(work) + " " +
          testing::ShellQuote(testing::InkbinderPath()) +
          " book.epub -s Saga -o /dev/stdout 2>/dev/null | cat > piped.cbz",
      &out);
  ASSERT_EQ(status, 0);
  const std::string cbz = work + "/piped.cbz";
  EXPECT_EQ(testing::IndependentReadersVerdict(cbz), "");
  EXPECT_NE(testing::PythonZipRead(cbz, "ComicInfo.xml")
                .find("<Series>Saga</Series>"),
            std::string::npos);
}

TEST(ConvertRunTest, OutputReplacingTheInput) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  const auto run = RunInkbinder({"book.epub", "-o", "book.epub"}, WorkIn(work));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::PythonZipNames(work + "/book.epub").back(),
            "ComicInfo.xml");
}

// An output that is a symbolic link stays one: the file it names gets the
// archive, keeping that file's mode. Devices and the names of open
// descriptors are written in place, as ever.
TEST(ConvertRunTest, LinksDevicesAndDescriptorsAsOutput) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  ASSERT_EQ(mkdir((work + "/lib").c_str(), 0755), 0);
  testing::WriteFileOrDie(work + "/lib/vol1.cbz", kOldOutput);
  ASSERT_EQ(chmod((work + "/lib/vol1.cbz").c_str(), 0604), 0);
  ASSERT_EQ(symlink("lib/vol1.cbz", (work + "/vol1.cbz").c_str()), 0);

  auto run = RunInkbinder({"book.epub", "-o", "vol1.cbz"}, WorkIn(work));
  ASSERT_EQ(run.status, 0) << run.err;
  char target[64] = {};
  EXPECT_EQ(readlink((work + "/vol1.cbz").c_str(), target, sizeof target - 1),
            12);
  EXPECT_STREQ(target, "lib/vol1.cbz");
  EXPECT_EQ(testing::ListDir(work + "/lib"),
            std::vector<std::string>{"vol1.cbz"});
  EXPECT_EQ(ModeOf(work + "/lib/vol1.cbz"), 0604u);
  EXPECT_EQ(testing::IndependentReadersVerdict(work + "/lib/vol1.cbz"), "");

  run = RunInkbinder({"book.epub", "-o", "/dev/null"}, WorkIn(work));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("Output path: /dev/null\n")) << run.err;

  // Standard output sent to a file is written where it stands: the file
  // the shell opened is the one that holds the archive.
  testing::WriteFileOrDie(work + "/piped.cbz", kOldOutput);
  struct stat before, after;
  ASSERT_EQ(stat((work + "/piped.cbz").c_str(), &before), 0);
  ASSERT_EQ(
      testing::RunShell("cd " + testing::ShellQuote(work) + " && " +
                        testing::ShellQuote(testing::InkbinderPath()) +
                        " book.epub -o /dev/stdout >piped.cbz 2>/dev/null"),
      0);
  ASSERT_EQ(stat((work + "/piped.cbz").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::IndependentReadersVerdict(work + "/piped.cbz"), "");
  EXPECT_EQ(
      testing::ListDir(work),
      (std::vector<std::string>{"book.epub", "lib", "piped.cbz", "vol1.cbz"}));
}

// An output that is a pipe whose reader goes away after 100 bytes (a FIFO,
// standard output, another descriptor) ends the run with 73 and the
// system's text, as any failed write does, rather than blocking for ever:
// the program holds no read end of its own.
TEST(ConvertRunTest, PipeOutputWhoseReaderGoesAway) {
  const std::string book = NoisyBook(3, 256 << 10);
  const std::string prog = testing::ShellQuote(testing::InkbinderPath());
  // Each runs the program as `P` with the bounded `timeout`, writing its
  // status into `status` and its messages into `err`.
  const std::string run = "(timeout 60 " + prog + " book.epub -o ";
  const struct {
    const char* what;
    std::string command;
    std::string output;  // as named in the message
  } cases[] = {
      {"standard output",
       run + "/dev/stdout 2>err; echo $? >status) | head -c 100 >/dev/null",
       "/dev/stdout"},
      {"a descriptor",
       run + "/dev/fd/3 3>&1 >/dev/null 2>err; echo $? >status) | "
             "head -c 100 >/dev/null",
       "/dev/fd/3"},
      {"a FIFO",
       "mkfifo fifo && { head -c 100 fifo >/dev/null & " + run +
           "fifo 2>err; echo $? >status); wait; }",
       "fifo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder folder(book);
    ASSERT_EQ(
        testing::RunShell("cd " + testing::ShellQuote(folder.work) +
                          " && TMPDIR=tmp && export TMPDIR && " + c.command),
        0);
    EXPECT_EQ(testing::ReadFileOrEmpty(folder.work + "/status"), "73\n");
    EXPECT_TRUE(testing::ReadFileOrEmpty(folder.work + "/err")
                    .ends_with("\nwrite " + c.output + ": broken pipe\n"))
        << testing::ReadFileOrEmpty(folder.work + "/err");
    EXPECT_EQ(testing::ListDir(folder.out), std::vector<std::string>{});
  }
}

// Two runs writing one output at once both succeed, and what is left there
// is a whole archive.
TEST(ConvertRunTest, ConcurrentRunsLeaveAWholeArchive) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", NoisyBook(20, 100 << 10));
  auto first =
      testing::StartInkbinder({"book.epub", "-o", "out.cbz"}, WorkIn(work));
  auto second =
      testing::StartInkbinder({"book.epub", "-o", "out.cbz"}, WorkIn(work));
  EXPECT_EQ(first->Wait().status, 0);
  EXPECT_EQ(second->Wait().status, 0);
  EXPECT_EQ(testing::ListDir(work),
            (std::vector<std::string>{"book.epub", "out.cbz"}));
  EXPECT_EQ(testing::IndependentReadersVerdict(work + "/out.cbz"), "");
}

}  // namespace
}  // namespace inkbinder
