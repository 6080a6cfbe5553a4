// Test-only file helpers: scratch directories and whole-file reads and
// writes that fail the test binary loudly instead of returning errors.
#ifndef INKBINDER_TESTING_FS_H_
#define INKBINDER_TESTING_FS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace inkbinder::testing {

// Writes `bytes` to `path`, creating or truncating it; aborts on failure.
void WriteFileOrDie(const std::string& path, const std::string& bytes);

// A fresh empty directory under $TMPDIR (else /tmp); aborts on failure.
std::string MakeTempDir();

// The whole file, or "" with *ok set to false when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path, bool* ok = nullptr);

// The names in `dir` ("." and ".." aside), sorted.
std::vector<std::string> ListDir(const std::string& dir);

// The extraction directories ("epubNNN") present under `dir`, sorted.
std::vector<std::string> ListEpubDirs(const std::string& dir);

// Whether `s` is one or more ASCII digits, as the number after "epub" in an
// extraction directory's name is.
bool AllDigits(std::string_view s);

// A tmpfs of `bytes` mounted on the existing directory `dir` while the
// object lives, to fill up on purpose. mounted() is false when this process
// may not mount (not root).
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, size_t bytes);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_FS_H_
