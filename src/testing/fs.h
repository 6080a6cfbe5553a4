// Test-only file helpers: scratch directories and whole-file reads and
// writes that fail the test binary loudly instead of returning errors.
#ifndef INKBINDER_TESTING_FS_H_
#define INKBINDER_TESTING_FS_H_

#include <string>
#include <vector>

namespace inkbinder::testing {

// Writes `bytes` to `path`, creating or truncating it; aborts on failure.
void WriteFileOrDie(const std::string& path, const std::string& bytes);

// A fresh empty directory under $TMPDIR (else /tmp); aborts on failure.
std::string MakeTempDir();

// The whole file, or "" with *ok set to false when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path, bool* ok = nullptr);

// The extraction directories ("epubNNN") present under `dir`, sorted.
std::vector<std::string> ListEpubDirs(const std::string& dir);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_FS_H_
