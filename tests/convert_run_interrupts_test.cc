// Interrupt signals at each stage of a whole conversion run: waiting for
// the reader of a FIFO, writing the pages, while the book still unpacks,
// with no thread to be had, once the output is replaced; and a reader of
// the messages that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ios>
#include <string>
#include <vector>

#include "testing/convert_runs.h"
#include "testing/fs.h"
#include "testing/nobody_dir.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::BuildEpub;
using testing::kOldMode;
using testing::kOldOutput;
using testing::ModeOf;
using testing::NoisyBook;
using testing::PollWhileRunning;
using testing::RunFolder;
using testing::ThreePageBook;
using testing::UnixFile;
using testing::WaitForFileOfSize;
using testing::WaitForNewFile;

// A FIFO that nobody opens for reading makes the run wait for a reader, as
// any program writing to one does; an interrupt ends that wait with the
// signal's status at once.
TEST(ConvertRunTest, InterruptWhileWaitingForTheReaderOfAFifo) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const RunFolder folder(ThreePageBook());
    const std::string fifo = folder.out + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto running = testing::StartInkbinder({"book.epub", "-o", "out/fifo"},
                                           folder.Options());
    ASSERT_GT(running->pid(), 0);
    EXPECT_EQ(running->ReadErrLine(), "Converting book.epub to cbz...\n");
    // Long enough to be waiting in the open, were it ever to return.
    usleep(300 * 1000);
    int wstatus;
    ASSERT_EQ(waitpid(running->pid(), &wstatus, WNOHANG), 0)
        << "the run did not wait for a reader";
    ASSERT_EQ(kill(running->pid(), signal), 0);
    const auto run = running->Wait();
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(testing::ListDir(folder.out), std::vector<std::string>{"fifo"});
  }
}

// SIGINT, SIGQUIT, SIGTERM or SIGHUP while the pages are written: the new
// file goes, the old output and the unpacked book stay, and the program
// dies of the signal, so that a shell loop over books stops there. A signal
// ignored from the start (a background job of a script) changes nothing,
// nor does SIGPIPE, which the program ignores: the run ends with its work.
// Meanwhile the new file is open to its owner alone, though the output
// it replaces is not.
TEST(ConvertRunTest, InterruptedRunLeavesTheOutputAsItWas) {
  // Compressing these pages takes seconds: time enough to be interrupted.
  const std::string book = NoisyBook(3, 20 << 20);
  const struct {
    int sig;
    bool ignored;
    mode_t old_mode;  // the replaced output's
  } cases[] = {{SIGINT, false, 0600},      {SIGQUIT, false, kOldMode},
               {SIGTERM, false, kOldMode}, {SIGHUP, false, 0600},
               {SIGINT, true, 0600},       {SIGPIPE, false, kOldMode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << strsignal(c.sig) << (c.ignored ? ", ignored" : "")
                 << ", over a " << std::oct << c.old_mode << " output");
    const RunFolder folder(book);
    const auto& [work, out, tmp] = folder;
    testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
    ASSERT_EQ(chmod((out + "/out.cbz").c_str(), c.old_mode), 0);
    testing::RunOptions options = folder.Options();
    options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
    options.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT would leave a core file
    if (c.ignored) options.ignored_signals = {c.sig};
    auto running =
        testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
    ASSERT_GT(running->pid(), 0);
    // The new file beside the output shows that the pages are being written.
    ASSERT_TRUE(WaitForNewFile(out, "out.cbz", running->pid()));
    for (const std::string& name : testing::ListDir(out)) {
      if (name != "out.cbz") {
        EXPECT_EQ(ModeOf(out + "/" + name), 0600u) << name;
      }
    }
    ASSERT_EQ(kill(running->pid(), c.sig), 0);
    const auto run = running->Wait();
    EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
    if (c.ignored || c.sig == SIGPIPE) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 4u);
      EXPECT_EQ(ModeOf(out + "/out.cbz"), c.old_mode);
      EXPECT_EQ(testing::ListDir(tmp), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(run.status, 128 + c.sig) << run.err;
    EXPECT_EQ(run.err, "Converting book.epub to cbz...\n");
    EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
    EXPECT_EQ(ModeOf(out + "/out.cbz"), c.old_mode);
    EXPECT_EQ(testing::ListEpubDirs(tmp).size(), 1u);
  }
}

// An interrupt while the archive is written and the rest of the book is
// still unpacking (thousands of small files after the one page): the
// program dies of the signal, the old output stays with nothing beside it,
// and the extraction directory keeps what was unpacked by then.
TEST(ConvertRunTest, InterruptWhileTheBookStillUnpacks) {
  std::vector<testing::FixtureEntry> files;
  files.push_back(UnixFile("0.jpg", testing::Noise(20 << 20)));
  files.back().deflate = false;  // compressed again, slowly
  constexpr size_t kSmallFiles = 30000;
  for (size_t i = 0; i < kSmallFiles; ++i) {
    files.push_back(UnixFile("f/" + std::to_string(i), "x"));
    files.back().deflate = false;
  }
  const std::string book = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="0.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      files);
  const RunFolder folder(book);
  const auto& [work, out, tmp] = folder;
  testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
  testing::RunOptions options = folder.Options();
  options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
  auto running =
      testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
  ASSERT_GT(running->pid(), 0);
  // A megabyte of the page written: the archive is under way.
  ASSERT_TRUE(WaitForFileOfSize(out, 1 << 20, running->pid()));
  ASSERT_EQ(kill(running->pid(), SIGINT), 0);
  const auto run = running->Wait();
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  EXPECT_EQ(run.err, "Converting book.epub to cbz...\n");
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
  EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
  const auto dirs = testing::ListEpubDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  // The unpacking was cut short: not every small file is there.
  EXPECT_LT(testing::ListDir(tmp + "/" + dirs[0] + "/f").size(), kSmallFiles);
}

// When no thread can be started (a process limit), the book is unpacked on
// the main thread, where an interrupt ends the run as promptly as ever
// instead of waiting for the whole book.
TEST(ConvertRunTest, InterruptWhenNoThreadCanStart) {
  constexpr size_t kSmallFiles = 300000;
  std::vector<testing::FixtureEntry> files;
  for (size_t i = 0; i < kSmallFiles; ++i) {
    files.push_back(UnixFile("f/" + std::to_string(i), "x"));
    files.back().deflate = false;
  }
  files.push_back(UnixFile("0.jpg", "page"));
  testing::NobodyDir place;
  const std::string program = place.Program();
  const std::string work = place.MakeWorkDir();
  ASSERT_EQ(place.error(), "");
  testing::WriteFileOrDie(
      work + "/book.epub",
      BuildEpub(
          "content.opf",
          R"(<package><manifest><item id="a" href="0.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
          files));
  constexpr int kCannotSwitch = 77;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As `nobody`, for whom the limit binds: one process, no thread more.
    const rlimit one = {1, 1};
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(work.c_str()) != 0 || !testing::BecomeNobody() ||
        setrlimit(RLIMIT_NPROC, &one) != 0 || null < 0) {
      _exit(kCannotSwitch);
    }
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    setenv("TMPDIR", ".", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(program.c_str(), program.c_str(), "book.epub", "-o", "out.cbz",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // A thousand small files unpacked: the unpacking is under way.
  const bool under_way = PollWhileRunning(pid, [&] {
    const auto dirs = testing::ListEpubDirs(work);
    return !dirs.empty() &&
           testing::ListDir(work + "/" + dirs[0] + "/f").size() >= 1000;
  });
  if (under_way) {
    ASSERT_EQ(kill(pid, SIGINT), 0);
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == kCannotSwitch) {
    GTEST_SKIP() << "cannot switch to an unprivileged user";
  }
  ASSERT_TRUE(under_way) << "the run ended before it was interrupted";
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
  EXPECT_EQ(WTERMSIG(wstatus), SIGINT);
  const double seconds =
      (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  EXPECT_LT(seconds, 1.0 * INKBINDER_TIME_SCALE);
  // The unpacking was cut short.
  const auto dirs = testing::ListEpubDirs(work);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_LT(testing::ListDir(work + "/" + dirs[0] + "/f").size(), kSmallFiles);
}

// A reader of the messages that goes away after the first line (`2>&1 |
// head -n1`) changes nothing in the run: it ends with the status of its
// work and the output that goes with it, the messages that could no longer
// be written dropped, and no new file left beside the output.
TEST(ConvertRunTest, ReaderOfTheMessagesThatGoesAway) {
  // Compressing these pages takes a while: the reader is gone long before
  // the run ends.
  const std::string book = NoisyBook(3, 4 << 20);
  const struct {
    const char* what;
    rlim_t size_limit;  // RLIM_INFINITY: none
    int status;
  } cases[] = {
      {"a successful run", RLIM_INFINITY, 0},
      {"a write past the file-size limit", 8 << 20, 73},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder folder(book);
    const auto& [work, out, tmp] = folder;
    testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
    ASSERT_EQ(chmod((out + "/out.cbz").c_str(), kOldMode), 0);
    testing::RunOptions options = folder.Options();
    options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
    if (c.size_limit != RLIM_INFINITY) {
      options.limits = {{RLIMIT_FSIZE, c.size_limit}};
    }
    auto running =
        testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
    ASSERT_GT(running->pid(), 0);
    EXPECT_EQ(running->ReadErrLine(), "Converting book.epub to cbz...\n");
    running->HangUpErr();
    const auto run = running->Wait();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
    EXPECT_EQ(ModeOf(out + "/out.cbz"), kOldMode);
    if (run.status == 0) {
      EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 4u);
    } else {
      EXPECT_TRUE(testing::ReadFileOrEmpty(out + "/out.cbz") == kOldOutput)
          << "the output changed";
    }
  }
}

// A book of many small files, whose extraction directory takes a while to
// remove once the archive is in place.
std::string ManyFilesBook(size_t files) {
  std::vector<testing::FixtureEntry> entries = {UnixFile("a.jpg", "page")};
  for (size_t i = 0; i < files; ++i) {
    entries.push_back(UnixFile(
        "f/" + std::to_string(i % 100) + "/" + std::to_string(i), "x"));
  }
  return BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      entries);
}

// An interrupt that comes once the new archive has replaced the output
// (here while the unpacked book is removed) is ignored: the run goes on to
// its end and reports success, since the output has changed.
TEST(ConvertRunTest, InterruptOnceTheOutputIsReplaced) {
  const RunFolder folder(ManyFilesBook(20000));
  const auto& [work, out, tmp] = folder;
  testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
  struct stat old_output;
  ASSERT_EQ(stat((out + "/out.cbz").c_str(), &old_output), 0);
  testing::RunOptions options = folder.Options();
  options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
  auto running =
      testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
  ASSERT_GT(running->pid(), 0);
  // Waits for the new archive at the output's name, the program still
  // running.
  bool interrupted = false;
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(running->pid()), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
    struct stat now;
    if (stat((out + "/out.cbz").c_str(), &now) == 0 &&
        now.st_ino != old_output.st_ino) {
      interrupted = kill(running->pid(), SIGINT) == 0;
      break;
    }
    usleep(500);
  }
  const auto run = running->Wait();
  EXPECT_TRUE(interrupted) << "the run ended before it could be interrupted";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("Output path: out/out.cbz\n")) << run.err;
  EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz"),
            (std::vector<std::string>{"1.jpg", "ComicInfo.xml"}));
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
  EXPECT_EQ(testing::ListDir(tmp), std::vector<std::string>{});
}

}  // namespace
}  // namespace inkbinder
