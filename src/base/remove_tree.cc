#include "base/remove_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/excerpt.h"
#include "base/file.h"

namespace inkbinder {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A directory is first opened as a path, which needs no permission on the
// directory itself, then opened again for reading through that descriptor.
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReopenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The mount a directory lies on: its mount ID where the kernel gives one,
// else its device number, which cannot tell a bind mount of the same file
// system from the tree itself.
struct Mount {
  bool has_id = false;
  uint64_t id = 0;
  dev_t dev = 0;

  bool Same(const Mount& other) const {
    if (has_id && other.has_id) return id == other.id;
    return dev == other.dev;
  }
};

// The mount of the directory open as `fd`; false with errno set on failure.
bool MountOf(int fd, Mount* mount) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) ==
      0) {
    mount->has_id = (stx.stx_mask & STATX_MNT_ID) != 0;
    mount->id = stx.stx_mnt_id;
    mount->dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    return true;
  }
  if (errno != ENOSYS) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mount->has_id = false;
  mount->dev = st.st_dev;
  return true;
}

// chmod(2) of the directory open as the path descriptor `fd` itself, never
// of whatever bears its name by now: through fchmodat2 where the system has
// it, else through the descriptor's link in /proc.
int ChmodPathFd(int fd, mode_t mode) {
#ifdef SYS_fchmodat2
  if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return chmod(proc.c_str(), mode);
}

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
    // Removing what the name up to a NUL byte names would remove another
    // tree.
    if (top_.find('\0') != std::string::npos) return Failed("", EINVAL);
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
        return Fail("remove " + ExcerptText(Where(name)) +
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
  // Opens the directory `name` in `parent` for reading, without following
  // a link; one the owner may not read is made readable first. Below the
  // top, a directory on another mount (judged by mount ID, so a bind mount
  // of the same file system too) is refused with EXDEV before anything is
  // done to it. Returns -1 with errno set on failure.
  int OpenDir(int parent, const char* name) {
    const int at = openat(parent, name, kPathFlags);
    if (at < 0) return -1;
    int fd = -1;
    Mount mount;
    if (!MountOf(at, &mount)) {
      fd = -1;
    } else if (levels_.empty()) {
      top_mount_ = mount;
      fd = Reopen(at);
    } else if (!mount.Same(top_mount_)) {
      errno = EXDEV;
    } else {
      fd = Reopen(at);
    }
    const int err = errno;
    close(at);
    errno = err;
    return fd;
  }

  // The directory open as the path descriptor `at`, opened for reading;
  // made readable and searchable for its owner when it was not.
  static int Reopen(int at) {
    int fd = openat(at, ".", kReopenFlags);
    if (fd >= 0 || errno != EACCES) return fd;
    struct stat st;
    if (fstat(at, &st) == 0 &&
        ChmodPathFd(at, (st.st_mode | S_IRWXU) & 07777) == 0) {
      return openat(at, ".", kReopenFlags);
    }
    errno = EACCES;
    return -1;
  }

  // Takes the directory open as fd_ (named `name` in the current level) as
  // the new level: opens it up for its owner, removes everything in it but
  // directories and notes those.
  Result<void> Enter(const std::string& name) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return Failed(name, errno);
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
  Mount top_mount_;
  std::vector<Level> levels_;
  int fd_ = -1;
};

}  // namespace

Result<void> RemoveTree(const std::string& path) { return Remover(path).Run(); }

}  // namespace inkbinder
