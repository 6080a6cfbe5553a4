#include "testing/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace inkbinder::testing {
namespace {

// GNU time, which reports its child's peak resident memory.
constexpr char kTime[] = "/usr/bin/time";

}  // namespace

std::string InkbinderPath() { return INKBINDER_BIN; }

RunOptions WorkIn(const std::string& dir) {
  RunOptions options;
  options.cwd = dir;
  options.env.push_back("TMPDIR=" + dir);
  return options;
}

std::unique_ptr<Running> StartInkbinder(const std::vector<std::string>& args,
                                        const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    return std::make_unique<Running>(-1, -1, -1, 0);
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return std::make_unique<Running>(-1, -1, -1, 0);
  }
  std::string bin = InkbinderPath();
  std::vector<std::string> argv_strings;
  std::string memory_report;
  if (options.measure_memory) {
    char report[] = "/tmp/inkbinder-rss-XXXXXX";
    const int fd = mkstemp(report);
    if (fd >= 0) close(fd);
    memory_report = report;
    argv_strings = {kTime, "-f", "%M", "-o", memory_report, bin};
    bin = kTime;
  } else {
    argv_strings.push_back(options.keep_argv0 ? bin : options.argv0);
  }
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.push_back(*e);
  for (const std::string& extra : options.env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_strings,
                  [&](const std::string& s) { return s.starts_with(name); });
    env_strings.push_back(extra);
  }
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // The program starts as a shell starts it: every signal at its default
    // and none blocked, whatever conversions run in this process did to its
    // own, then the ones asked for ignored.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    for (const RunOptions::Limit& limit : options.limits) {
      const rlimit value = {limit.value, limit.value};
      if (setrlimit(limit.resource, &value) != 0) _exit(127);
    }
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  return std::make_unique<Running>(pid, out_pipe[0], err_pipe[0],
                                   options.timeout_seconds,
                                   std::move(memory_report));
}

Running::Running(pid_t pid, int out_fd, int err_fd, int timeout_seconds,
                 std::string memory_report)
    : pid_(pid),
      fds_{out_fd, err_fd},
      timeout_seconds_(timeout_seconds),
      memory_report_(std::move(memory_report)) {
  if (pid_ < 0) {
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
}

Running::~Running() {
  if (!waited_) Wait();
}

std::string Running::ReadErrLine() {
  const size_t from = err_read_.size();
  while (fds_[1] >= 0 && err_read_.find('\n', from) == std::string::npos) {
    pollfd fd = {fds_[1], POLLIN, 0};
    if (poll(&fd, 1, timeout_seconds_ * 1000) == 0) break;
    char c;
    // A byte at a time, so that nothing past the line is taken.
    const ssize_t n = read(fds_[1], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err_read_ += c;
  }
  return err_read_.substr(from);
}

void Running::HangUpErr() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

RunResult Running::Wait() {
  RunResult result;
  result.err = std::move(err_read_);
  waited_ = true;
  if (pid_ < 0) return result;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = (fds_[0] >= 0) + (fds_[1] >= 0);
  while (open_fds > 0) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 +
                      (now.tv_nsec - start.tv_nsec) / 1000000;
    long left_ms = timeout_seconds_ * 1000L - elapsed_ms;
    if (left_ms <= 0) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left_ms));
    if (ready < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  fds_[0] = fds_[1] = -1;
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  if (!memory_report_.empty()) {
    // The peak is the last line; a failed program's status comes before.
    std::ifstream report(memory_report_);
    std::string line, last;
    while (std::getline(report, line)) last = line;
    char* end = nullptr;
    result.max_rss_kib = std::strtol(last.c_str(), &end, 10);
    if (last.empty() || *end != '\0') result.max_rss_kib = -1;
    unlink(memory_report_.c_str());
  }
  return result;
}

RunResult RunInkbinder(const std::vector<std::string>& args,
                       const RunOptions& options) {
  return StartInkbinder(args, options)->Wait();
}

}  // namespace inkbinder::testing
