// Test-only: runs the built inkbinder program as a user would, capturing
// its output and exit status, bounded by a timeout.
#ifndef INKBINDER_TESTING_RUN_H_
#define INKBINDER_TESTING_RUN_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace inkbinder::testing {

struct RunResult {
  // The exit status, or 128 + N when signal N killed the program, as a
  // shell reports it (exit_status.h).
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  bool timed_out = false;
  // The program's peak resident memory in KiB, when measured; -1 when the
  // measurement failed.
  long max_rss_kib = 0;
};

struct RunOptions {
  std::string cwd;               // working directory; empty: inherited
  std::vector<std::string> env;  // extra "NAME=value" settings
  int timeout_seconds = 60;
  bool keep_argv0 = true;  // false: argv[0] = `argv0`
  std::string argv0;
  // Signals the program starts with ignored, as a shell starts a background
  // job of a script.
  std::vector<int> ignored_signals;
  // Resource limits set before the program starts, as `ulimit` sets them
  // (RLIMIT_FSIZE, RLIMIT_CORE...): soft and hard limit alike.
  struct Limit {
    int resource;
    rlim_t value;
  };
  std::vector<Limit> limits;
  // Measures the program's peak resident memory by running it under
  // /usr/bin/time (which is then its parent and argv[0] is the program's
  // path). The test process's own memory cannot be kept out otherwise: a
  // child's peak counts what its parent had resident when it forked.
  bool measure_memory = false;
};

// A run started in the background; Wait() collects it.
class Running {
 public:
  Running(pid_t pid, int out_fd, int err_fd, int timeout_seconds,
          std::string memory_report = "");
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard error up to the end of its first line (all of it, if it
  // has none) and returns what was read; Wait() reports it too.
  std::string ReadErrLine();
  // Closes this end of the program's standard error, as a reader that goes
  // away does (`2>&1 | head -n1`): its later writes there fail.
  void HangUpErr();
  // Reads the program's output until it ends, killing it at the timeout.
  RunResult Wait();

 private:
  pid_t pid_;
  int fds_[2];
  std::string err_read_;  // read by ReadErrLine
  int timeout_seconds_;
  std::string memory_report_;  // where /usr/bin/time writes the peak
  bool waited_ = false;
};

// Options that run the program in `dir`, with TMPDIR pointing there too so
// its extraction directory lands in the test's scratch space.
RunOptions WorkIn(const std::string& dir);

// Runs the program with `args` after argv[0].
RunResult RunInkbinder(const std::vector<std::string>& args,
                       const RunOptions& options = {});

// Starts the program like RunInkbinder without waiting for it; pid() is -1
// when it cannot start.
std::unique_ptr<Running> StartInkbinder(const std::vector<std::string>& args,
                                        const RunOptions& options = {});

// The built program.
std::string InkbinderPath();

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_RUN_H_
