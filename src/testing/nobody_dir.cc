#include "testing/nobody_dir.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testing/run.h"

namespace inkbinder::testing {

namespace {

// The system's temporary directory, not $TMPDIR: that may sit in a home
// `nobody` cannot enter.
constexpr char kTemplate[] = "/tmp/inkbinder-nobody-XXXXXX";

}  // namespace

NobodyDir::NobodyDir() {
  std::string dir = kTemplate;
  if (mkdtemp(dir.data()) == nullptr) {
    error_ = "cannot create " + dir + ": " + strerror(errno);
    return;
  }
  dir_ = dir;
  if (chmod(dir_.c_str(), 0755) != 0) {
    error_ = "cannot open up " + dir_ + ": " + strerror(errno);
  }
}

NobodyDir::~NobodyDir() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string NobodyDir::Program() {
  if (!program_.empty() || dir_.empty()) return program_;
  const std::string copy = dir_ + "/inkbinder";
  std::error_code failed;
  std::filesystem::copy_file(InkbinderPath(), copy, failed);
  if (failed || chmod(copy.c_str(), 0755) != 0) {
    error_ = "cannot copy " + InkbinderPath() + " to " + copy + ": " +
             (failed ? failed.message() : strerror(errno));
    return "";
  }
  program_ = copy;
  return program_;
}

std::string NobodyDir::MakeWorkDir() {
  if (dir_.empty()) return "";
  const std::string work = dir_ + "/work" + std::to_string(++work_dirs_);
  // chmod, as the umask may take bits away from mkdir's mode.
  if (mkdir(work.c_str(), 0700) != 0 || chmod(work.c_str(), 0777) != 0) {
    error_ = "cannot create " + work + ": " + strerror(errno);
    return "";
  }
  return work;
}

bool BecomeNobody(const std::vector<gid_t>& groups) {
  const passwd* user = getpwnam("nobody");
  return user != nullptr && setgroups(groups.size(), groups.data()) == 0 &&
         setgid(user->pw_gid) == 0 && setuid(user->pw_uid) == 0;
}

}  // namespace inkbinder::testing
