// Test-only: sets TMPDIR for the lifetime of an object and then puts back
// what was there, for in-process tests of code that reads it.
#ifndef INKBINDER_TESTING_SCOPED_TMPDIR_H_
#define INKBINDER_TESTING_SCOPED_TMPDIR_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace inkbinder::testing {

class ScopedTmpdir {
 public:
  // `value` nullptr unsets TMPDIR.
  explicit ScopedTmpdir(const char* value) {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    if (value == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", value, 1);
    }
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_SCOPED_TMPDIR_H_
