#include "base/remove_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/file.h"

namespace inkbinder {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory on the way down from the top.
struct Level {
  std::string name;  // in its parent; empty for the top
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> subdirs;  // found inside, not yet removed
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

class Remover {
 public:
  explicit Remover(const std::string& top) : top_(top) {}
  ~Remover() {
    if (fd_ >= 0) close(fd_);
  }
  Remover(const Remover&) = delete;
  Remover& operator=(const Remover&) = delete;

  Result<void> Run() {
    const int top = OpenDir(AT_FDCWD, top_.c_str());
    if (top < 0) return Failed("", errno);
    fd_ = top;
    if (auto entered = Enter(""); !entered) return entered;
    for (;;) {
      Level& level = levels_.back();
      if (!level.subdirs.empty()) {
        const std::string name = std::move(level.subdirs.back());
        level.subdirs.pop_back();
        const int child = OpenDir(fd_, name.c_str());
        if (child < 0) return Failed(name, errno);
        close(fd_);
        fd_ = child;
        if (auto entered = Enter(name); !entered) return entered;
        continue;
      }
      if (levels_.size() == 1) break;
      // Back up through "..", which must be the directory we came down
      // from: had this one been moved elsewhere, ".." would lead outside.
      const int parent = openat(fd_, "..", kDirFlags);
      if (parent < 0) return Failed("..", errno);
      close(fd_);
      fd_ = parent;
      const std::string name = std::move(level.name);
      levels_.pop_back();
      struct stat st;
      if (fstat(fd_, &st) != 0) return Failed("", errno);
      if (st.st_dev != levels_.back().dev || st.st_ino != levels_.back().ino) {
        return Fail("remove " + Where(name) +
                    ": moved out of its parent during removal");
      }
      if (unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) {
        return Failed(name, errno);
      }
    }
    close(fd_);
    fd_ = -1;
    if (unlinkat(AT_FDCWD, top_.c_str(), AT_REMOVEDIR) != 0) {
      return Failed("", errno);
    }
    return {};
  }

 private:
  // Opens the directory `name` in `parent` without following a link; one
  // the owner may not read is made readable first.
  static int OpenDir(int parent, const char* name) {
    int fd = openat(parent, name, kDirFlags);
    if (fd < 0 && errno == EACCES &&
        fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
      fd = openat(parent, name, kDirFlags);
    }
    return fd;
  }

  // Takes the directory open as fd_ (named `name` in the current level) as
  // the new level: opens it up for its owner, removes everything in it but
  // directories and notes those.
  Result<void> Enter(const std::string& name) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return Failed(name, errno);
    if (!levels_.empty() && st.st_dev != levels_.front().dev) {
      return Failed(name, EXDEV);
    }
    levels_.push_back(Level{name, st.st_dev, st.st_ino, {}});
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
      (void)fchmod(fd_, (st.st_mode | S_IRWXU) & 07777);
    }
    const int listing = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return Failed("", errno);
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(listing));
    if (dir == nullptr) {
      close(listing);
      return Failed("", errno);
    }
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir.get());
      if (e == nullptr) break;
      const std::string child = e->d_name;
      if (child == "." || child == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat cst;
        if (fstatat(fd_, e->d_name, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
          return Failed(child, errno);
        }
        isDir = S_ISDIR(cst.st_mode);
      }
      if (isDir) {
        levels_.back().subdirs.push_back(child);
      } else if (unlinkat(fd_, e->d_name, 0) != 0) {
        return Failed(child, errno);
      }
    }
    if (errno != 0) return Failed("", errno);
    return {};
  }

  // The path of `name` in the current directory, for messages.
  std::string Where(const std::string& name) const {
    std::string path = top_;
    for (size_t i = 1; i < levels_.size(); ++i) {
      path += "/" + levels_[i].name;
    }
    if (!name.empty()) path += "/" + name;
    return path;
  }

  std::unexpected<Error> Failed(const std::string& name, int err) const {
    return std::unexpected(SystemError("remove", Where(name), err));
  }

  const std::string& top_;
  std::vector<Level> levels_;
  int fd_ = -1;
};

}  // namespace

Result<void> RemoveTree(const std::string& path) { return Remover(path).Run(); }

}  // namespace inkbinder
