// Test-only: what a test needs to run something as the unprivileged user
// `nobody`, placed where that user can reach it whatever directory the
// checkout and $TMPDIR live in (a home of mode 0700 keeps `nobody` out).
#ifndef INKBINDER_TESTING_NOBODY_DIR_H_
#define INKBINDER_TESTING_NOBODY_DIR_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace inkbinder::testing {

// A fresh directory /tmp/inkbinder-nobody-XXXXXX of mode 0755, removed with
// everything left in it when the object goes.
class NobodyDir {
 public:
  NobodyDir();
  ~NobodyDir();
  NobodyDir(const NobodyDir&) = delete;
  NobodyDir& operator=(const NobodyDir&) = delete;

  // What went wrong making the directory or in the last call below; empty
  // while all went well.
  const std::string& error() const { return error_; }

  // A copy of the built program inside, mode 0755, made on the first call;
  // "" when it cannot be copied (see error()).
  std::string Program();

  // A fresh empty directory inside, of mode 0777 so that `nobody` may write
  // there; "" when it cannot be made (see error()).
  std::string MakeWorkDir();

 private:
  std::string dir_;
  std::string program_;
  int work_dirs_ = 0;
  std::string error_;
};

// Switches the calling process to the unprivileged user `nobody`, so that
// permissions bind it, member of the supplementary `groups` besides its
// own; for a test's child process, never the test binary itself. False
// when this process may not switch users.
bool BecomeNobody(const std::vector<gid_t>& groups = {});

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_NOBODY_DIR_H_
