// Test-only: runs the built inkbinder program as a user would, capturing
// its output and exit status, bounded by a timeout.
#ifndef INKBINDER_TESTING_RUN_H_
#define INKBINDER_TESTING_RUN_H_

#include <string>
#include <vector>

namespace inkbinder::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  bool timed_out = false;
};

struct RunOptions {
  std::string cwd;               // working directory; empty: inherited
  std::vector<std::string> env;  // extra "NAME=value" settings
  int timeout_seconds = 60;
  bool keep_argv0 = true;  // false: argv[0] = `argv0`
  std::string argv0;
};

// Options that run the program in `dir`, with TMPDIR pointing there too so
// its extraction directory lands in the test's scratch space.
RunOptions WorkIn(const std::string& dir);

// Runs the program with `args` after argv[0].
RunResult RunInkbinder(const std::vector<std::string>& args,
                       const RunOptions& options = {});

// Switches the calling process to the unprivileged user `nobody`, so that
// permissions bind it; for a test's child process, never the test binary
// itself. False when this process may not switch users.
bool BecomeNobody();

// The built program and the folder of real sample books (unpacked).
std::string InkbinderPath();
std::string SamplesDir();

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_RUN_H_
