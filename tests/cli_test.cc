// End-to-end checks of the built program's command line: which usage text
// it prints, its option errors, its exit statuses, and that standard output
// stays empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "testing/fs.h"
#include "testing/run.h"
#include "usage.h"

extern char** environ;

namespace inkbinder {
namespace {

using testing::InkbinderPath;
using testing::RunInkbinder;
using testing::RunOptions;
using testing::RunResult;

const char kGeneratedUsageBody[] =
    "  -o, --output string   Output CBZ file path\n"
    "  -s, --series string   Custom series name in CBZ metadata\n";

std::string GeneratedUsage(const std::string& argv0) {
  return "Usage of " + argv0 + ":\n" + kGeneratedUsageBody;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string s = "args:";
  for (const std::string& a : args) s += " [" + a + "]";
  return s;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = testing::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  // Runs the program inside the scratch directory, which is also its
  // TMPDIR, so extraction directories never land elsewhere.
  RunResult Run(const std::vector<std::string>& args,
                std::optional<std::string> argv0 = std::nullopt) {
    RunOptions options;
    options.cwd = scratch_;
    options.env = {"TMPDIR=" + scratch_};
    options.timeout_seconds = 30;
    if (argv0) {
      options.keep_argv0 = false;
      options.argv0 = *argv0;
    }
    return RunInkbinder(args, options);
  }

  // Runs `program` with exactly `argv` (no program name added; it may be
  // empty), standard output and error going to files in the scratch
  // directory.
  RunResult Spawn(const std::string& program,
                  const std::vector<std::string>& argv) {
    RunResult result;
    const std::string out_path = scratch_ + "/spawn.out";
    const std::string err_path = scratch_ + "/spawn.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> cargv;
    for (std::string& a : argv_copy) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                    cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn " << program << ": " << spawned;
      return result;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
    result.out = testing::ReadFileOrEmpty(out_path);
    result.err = testing::ReadFileOrEmpty(err_path);
    return result;
  }

  std::string scratch_;
};

// The name the program gives itself: the real binary's base name.
std::string RealProgramName() { return path::Base(InkbinderPath()); }

TEST_F(CliTest, NoArgumentsPrintsProgramUsage) {
  // The name comes from the executable, not from argv[0].
  for (const std::string argv0 : {"", "other-name", "/no/such/dir/x"}) {
    const RunResult r = Run({}, argv0);
    EXPECT_EQ(r.status, 0) << argv0;
    EXPECT_EQ(r.out, "") << argv0;
    EXPECT_EQ(r.err, ProgramUsage(RealProgramName())) << argv0;
  }
  EXPECT_EQ(RealProgramName(), "inkbinder");
}

TEST_F(CliTest, EmptyArgvPrintsProgramUsage) {
  // Not even a program name. Recent kernels hand the program a single
  // empty argv[0] instead; either way the answer is the program's usage.
  const RunResult r = Spawn(InkbinderPath(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ProgramUsage(RealProgramName()));
}

TEST_F(CliTest, SymlinkedProgramNamesTheRealBinary) {
  const std::string link = scratch_ + "/alias";
  ASSERT_EQ(symlink(InkbinderPath().c_str(), link.c_str()), 0);

  RunResult r = Spawn(link, {"alias"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ProgramUsage(RealProgramName()));

  // The generated usage keeps argv[0] exactly as given.
  r = Spawn(link, {link, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, GeneratedUsage(link));
}

TEST_F(CliTest, DeletedBinaryStillNamesItself) {
  // The kernel reports a removed executable as "PATH (deleted)".
  const std::string copy = scratch_ + "/renamed-bin";
  std::filesystem::copy_file(InkbinderPath(), copy);
  const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(copy.c_str()), 0);
  const std::string err_path = scratch_ + "/deleted.err";

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    char arg0[] = "renamed-bin";
    char* argv[] = {arg0, nullptr};
    fexecve(fd, argv, environ);
    _exit(127);
  }
  close(fd);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(testing::ReadFileOrEmpty(err_path), ProgramUsage("renamed-bin"));
}

TEST_F(CliTest, HelpOptionPrintsGeneratedUsage) {
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"--help"},
      {"--help=x"},
      {"book.epub", "-h"},
      {"-hs"},
      {"-s", "S", "--help", "--bogus"},
      // The boolean options are parsed but never listed.
      {"--all-pages", "-h"},
      {"--full-comicinfo=false", "--help"},
  };
  for (const auto& args : cases) {
    const RunResult r = Run(args, "./some/prog");
    EXPECT_EQ(r.status, 0) << Describe(args);
    EXPECT_EQ(r.out, "") << Describe(args);
    EXPECT_EQ(r.err, GeneratedUsage("./some/prog")) << Describe(args);
  }
  // Without a chosen argv[0] the runner passes the binary's path.
  const RunResult r = RunInkbinder({"-h"});
  EXPECT_EQ(r.err, GeneratedUsage(InkbinderPath()));
}

TEST_F(CliTest, HelpAsPositionalPrintsProgramUsageWithoutConverting) {
  const std::vector<std::string> cases[] = {
      {"--", "-h"},
      {"--", "--help"},
      {"book.epub", "--", "-h"},
      {"--", "book.epub", "--help"},
  };
  for (const auto& args : cases) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << Describe(args);
    EXPECT_EQ(r.out, "") << Describe(args);
    EXPECT_EQ(r.err, ProgramUsage(RealProgramName())) << Describe(args);
    EXPECT_TRUE(testing::ListEpubDirs(scratch_).empty()) << Describe(args);
  }
}

TEST_F(CliTest, OptionErrorsPrintGeneratedUsageAndExit2) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"book.epub", "-s"}, "flag needs an argument: 's' in -s"},
      {{"book.epub", "--output"}, "flag needs an argument: --output"},
      {{"--bogus=1", "book.epub"}, "unknown flag: --bogus"},
      {{"-x", "book.epub"}, "unknown shorthand flag: 'x' in -x"},
      {{"-xyz"}, "unknown shorthand flag: 'x' in -xyz"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--all-pages=yes", "book.epub"},
       "invalid argument \"yes\" for \"--all-pages\" flag: want true or "
       "false"},
      {{"book.epub", "--full-comicinfo="},
       "invalid argument \"\" for \"--full-comicinfo\" flag: want true or "
       "false"},
      {{"-a", "book.epub"}, "unknown shorthand flag: 'a' in -a"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args, "prog");
    EXPECT_EQ(r.status, 2) << Describe(c.args);
    EXPECT_EQ(r.out, "") << Describe(c.args);
    EXPECT_EQ(r.err, GeneratedUsage("prog") + c.line + "\n")
        << Describe(c.args);
    EXPECT_TRUE(testing::ListEpubDirs(scratch_).empty()) << Describe(c.args);
  }
}

TEST_F(CliTest, MissingInputReportsProgressThenOneErrorLine) {
  const struct {
    std::vector<std::string> args;
    const char* base;
  } cases[] = {
      {{"missing.epub"}, "missing.epub"},
      {{"no/such/dir/missing.epub"}, "missing.epub"},
      {{"missing.epub", "second.epub"}, "missing.epub"},
      {{"-test.v", "missing.epub"}, "missing.epub"},
      {{"-o", "x.cbz", "-s", "A", "--series=B", "missing.epub"},
       "missing.epub"},
      {{"missing.epub", "--output", "out.cbz"}, "missing.epub"},
      {{"-o=", "missing.epub"}, "missing.epub"},
      {{"--", "-o"}, "-o"},
      {{"-"}, "-"},
      {{"book"}, "book"},
      {{"--all-pages", "--full-comicinfo", "missing.epub"}, "missing.epub"},
      {{"missing.epub", "--all-pages=false", "--full-comicinfo=1"},
       "missing.epub"},
      // The next argument is not the option's value but the input.
      {{"--all-pages", "false"}, "false"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 66) << Describe(c.args);
    EXPECT_EQ(r.out, "") << Describe(c.args);
    const std::string progress =
        std::string("Converting ") + c.base + " to cbz...\n";
    ASSERT_TRUE(r.err.starts_with(progress)) << Describe(c.args) << r.err;
    // The exact error text belongs to the conversion and is checked with
    // the conversion tests; here it must be one non-empty line.
    const std::string rest = r.err.substr(progress.size());
    EXPECT_GT(rest.size(), 1u) << Describe(c.args);
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << Describe(c.args) << rest;
  }
  // Nothing was created in the working directory but extraction folders.
  for (const auto& entry : std::filesystem::directory_iterator(scratch_)) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("epub"))
        << entry.path();
  }
}

}  // namespace
}  // namespace inkbinder
