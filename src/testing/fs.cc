/*
 * Gives tests real files and directories to work on. MakeTempDir creates its directories under one
 * root per process, which is made at the first call and deleted at exit. Failing to set something
 * up aborts the process, whereas the reading and listing functions report a missing path as empty.
 */
#include "testing/fs.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace inkbinder::testing {

void WriteFileOrDie(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows only then, such as a full disk, is still
  // seen by the test below.
  out.close();
  if (!out) {
    fprintf(stderr, "cannot write test file %s\n", path.c_str());
    abort();
  }
}

namespace {

// All scratch directories of one test process live under one root that is
// removed when the process exits.
const std::string& ScratchRoot() {
  // The string is allocated and never freed, so it is still there when the exit handler calls
  // ScratchRoot again. The initializer runs once, hence one root and one handler per process.
  static const std::string* const root = [] {
    const char* env = getenv("TMPDIR");
    std::string tmpl =
        std::string(env && *env ? env : "/tmp") + "/inkbinder-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    auto* path = new std::string(tmpl);
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchRoot(), ignored);
    });
    return path;
  }();
  return *root;
}

}  // namespace

std::string MakeTempDir() {
  std::string tmpl = ScratchRoot() + "/XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  return tmpl;
}

std::string ReadFileOrEmpty(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  // For an empty file this sets the fail bit of buf, not of in, so the file still counts as read.
  buf << in.rdbuf();
  if (ok != nullptr) *ok = static_cast<bool>(in);
  return in ? buf.str() : "";
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened looks the same as an empty one, which lets callers poll a
  // path that may not be there yet.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListEpubDirs(const std::string& dir) {
  std::vector<std::string> names = ListDir(dir);
  std::erase_if(
      names, [](const std::string& name) { return !name.starts_with("epub"); });
  return names;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

ScopedTmpfs::ScopedTmpfs(const std::string& dir, size_t bytes) : dir_(dir) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH takes the mount out of the tree even while files on it are open. Nothing is
  // unmounted when the mount itself had failed.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace inkbinder::testing
