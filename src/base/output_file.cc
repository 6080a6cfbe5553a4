#include "base/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/limits.h"
#include "base/output_mode.h"

namespace inkbinder {
namespace {

// The new file's bits until it takes the output's place: no other user may
// open it while it is written, whatever the output is to become.
constexpr mode_t kPrivateMode = 0600;
// Room left in a file name for the new file's dot and random suffix.
constexpr size_t kMaxNameInTemp = NAME_MAX - 18;

// ".NAME.XXXXXXXXXXXXXXXX", within NAME_MAX.
std::string TempName(const std::string& name) {
  char suffix[18];
  std::snprintf(suffix, sizeof suffix, ".%016" PRIx64, RandomNumber());
  return "." + name.substr(0, kMaxNameInTemp) + suffix;
}

// Whether the link `path` lives in /proc, where a link names an open file,
// not a path (/dev/stdout leads to /proc/self/fd/1).
bool IsProcLink(const std::string& path) {
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct statfs fs;
  const bool proc = fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
  close(fd);
  return proc;
}

// The file that open(2) would reach through the symbolic links at the end
// of `path` (the directories on the way are left to the kernel), or
// nullopt when the path is to be opened as it is. Fails with an errno.
std::expected<std::optional<std::string>, int> FollowLinks(
    const std::string& path) {
  std::string cur = path;
  std::string target(PATH_MAX, '\0');
  for (int links = 0;; ++links) {
    if (cur.ends_with('/')) return std::nullopt;
    const ssize_t n = readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return cur;
      return std::unexpected(errno);
    }
    if (links == kMaxOutputLinks) return std::unexpected(ELOOP);
    if (static_cast<size_t>(n) == target.size()) {
      return std::unexpected(ENAMETOOLONG);
    }
    if (IsProcLink(cur)) return std::nullopt;
    const std::string next(target.data(), static_cast<size_t>(n));
    cur =
        next.starts_with('/') ? next : cur.substr(0, cur.rfind('/') + 1) + next;
  }
}

// Creates a file ".NAME.XXXXXXXXXXXXXXXX" in `dir_fd`, exclusively, with
// `mode` before the umask; returns its descriptor and name, or an errno.
std::expected<std::pair<int, std::string>, int> CreateHidden(
    int dir_fd, const std::string& name, mode_t mode) {
  for (int attempt = 0; attempt < kMaxTempFileAttempts; ++attempt) {
    std::string temp = TempName(name);
    const int fd =
        openat(dir_fd, temp.c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// The permission bits a new file gets in `dir_fd` when created with
// kNewFileMode: the umask applied, or the directory's default ACL, which
// takes its place. Where the umask is all there is to it, those bits come
// from it; otherwise they are read off an empty file made and removed at
// once, which nothing is ever written to. Fails with an errno.
std::expected<mode_t, int> NewFileBits(int dir_fd, const std::string& name) {
  if (const std::optional<mode_t> bits = UmaskedNewFileBits(dir_fd)) {
    return *bits;
  }
  auto probe = CreateHidden(dir_fd, name, kNewFileMode);
  if (!probe) return std::unexpected(probe.error());
  struct stat st;
  const int err = fstat(probe->first, &st) == 0 ? 0 : errno;
  (void)unlinkat(dir_fd, probe->second.c_str(), 0);
  close(probe->first);
  if (err != 0) return std::unexpected(err);
  return st.st_mode & 07777;
}

}  // namespace

// Sends what has been written to a file to the disk, piece by piece, from a
// thread of its own, started with the first whole piece: the sync of each
// piece waits for the device, which the thread writing the file should not.
// A disk that caches what it is given (a virtual disk, most of all) only
// writes it out for a sync, so each piece is synced, not just started: the
// sync before the rename then waits for the last pieces alone.
class OutputFile::WriteBack {
 public:
  explicit WriteBack(int fd) : fd_(fd) {}

  ~WriteBack() { Stop(); }

  // Waits for the thread, if any, which syncs nothing more.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      thread_.request_stop();
    }
    wake_.notify_all();
    thread_.join();
  }

  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  // The errno of a sync that failed on the thread, or 0. Read once the
  // thread has ended.
  int error() const { return error_; }

  // `n` more bytes have been written after those before. Called on the
  // thread writing the file.
  void Wrote(size_t n) {
    written_ += static_cast<off_t>(n);
    const off_t whole = written_ / kWriteBackPiece * kWriteBackPiece;
    if (whole <= whole_) return;
    whole_ = whole;
    {
      std::lock_guard lock(mu_);
      ready_ = whole;
    }
    if (thread_.joinable()) {
      wake_.notify_one();
    } else if (!tried_) {
      tried_ = true;
      Start();
    }
  }

 private:
  // Does nothing when no thread can be started, for want of memory too.
  void Start() {
    // Interrupts reach the thread that owns the file, never this one.
    const ScopedInterruptBlock block;
    try {
      thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }

  void Run(std::stop_token stop) {
    off_t synced = 0;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, stop, [&] { return ready_ > synced; });
      if (stop.stop_requested()) return;
      const off_t end = ready_;
      lock.unlock();
      // The system reports a failed write to one sync only: this one's
      // failure is kept for the sync before the rename.
      if (fdatasync(fd_) != 0) {
        error_ = errno;
        return;
      }
      synced = end;
      lock.lock();
    }
  }

  const int fd_;
  // On the writing thread:
  off_t written_ = 0;   // bytes written so far
  off_t whole_ = 0;     // of them in whole pieces
  bool tried_ = false;  // to start the thread
  // Under mu_:
  std::mutex mu_;
  std::condition_variable_any wake_;
  off_t ready_ = 0;  // the end of the pieces to sync
  std::jthread thread_;
  // On the thread, then read by the writing thread once it has ended:
  int error_ = 0;
};

OutputFile::OutputFile() = default;

int OutputFile::StopWriteBack() {
  file_.ObserveWrites(nullptr);
  if (!write_back_) return 0;
  write_back_->Stop();
  const int error = write_back_->error();
  write_back_.reset();
  return error;
}

void OutputFile::LetGoOfReplaced() {
  if (!replaced_file_.is_open()) return;
  // Its last name is gone: closing it frees its blocks and drops its pages
  // from the cache, which takes milliseconds, more for a larger file.
  if (replaced_->st_nlink == 1) {
    const int fd = replaced_file_.Release();
    {
      const ScopedInterruptBlock block;
      try {
        closer_ = std::jthread([fd] { close(fd); });
        return;
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
    }
    close(fd);
    return;
  }
  (void)replaced_file_.Close();
}

bool OutputFile::WritesInPlace(const std::string& path) {
  if (path.ends_with('/')) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  auto target = FollowLinks(path);
  return target.has_value() && !target->has_value();
}

Result<OutputFile> OutputFile::Create(const std::string& path) {
  auto refused = [&](int err) {
    return std::unexpected(SystemError("open", path, err));
  };
  OutputFile out;
  out.path_ = path;
  // A regular file is opened for reading too, as it always was. Anything
  // else (a pipe, a FIFO, a socket, a device) is opened for writing only:
  // holding a read end of one's own pipe would keep every write from
  // failing once its reader has gone, and a FIFO's open waits for a reader,
  // as it does for any program writing to one.
  auto inPlace = [&](bool regular) -> Result<OutputFile> {
    auto file = File::Open(
        path, (regular ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, kNewFileMode);
    if (!file) return std::unexpected(file.error());
    out.file_ = std::move(*file);
    return std::move(out);
  };

  // open(2) refuses a name ending in "/" without creating anything.
  if (path.ends_with('/')) return inPlace(true);
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return refused(errno);
  if (exists && !S_ISREG(st.st_mode)) return inPlace(false);
  auto target = FollowLinks(path);
  if (!target) return refused(target.error());
  if (!*target) return inPlace(true);
  if (exists) {
    // Opened as before, so that it is refused for the same reasons (a file
    // the user may not write, say), but left as it is.
    auto old = File::Open(path, O_RDWR | O_NOCTTY);
    if (!old) return std::unexpected(old.error());
    if (fstat(old->fd(), &st) != 0) return refused(errno);
    out.replaced_ = st;
    out.replaced_file_ = *std::move(old);
    out.mode_ = st.st_mode & 07777;
  }

  const std::string& dest = **target;
  const size_t slash = dest.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : dest.substr(0, slash);
  out.name_ = dest.substr(slash + 1);
  // Readable, so that the directory can be synced once the file is renamed
  // in it; a directory that this user may write but not read takes the file
  // all the same, without the sync.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return refused(errno);
  out.dir_ = File(dirFd, dir);

  // An interruption waits until the probe is gone and the new file is
  // registered for removal.
  const ScopedInterruptBlock block;
  if (!out.replaced_) {
    auto bits = NewFileBits(dirFd, out.name_);
    if (!bits) return refused(bits.error());
    out.mode_ = *bits;
  }
  // Nothing that allocates comes between making the new file and handing
  // it to `out`, whose end removes it: memory that runs out cannot leave it.
  std::string file_path = path;
  auto temp = CreateHidden(dirFd, out.name_, kPrivateMode);
  if (!temp) return refused(temp.error());
  out.file_ = File(temp->first, std::move(file_path));
  out.cleanup_ = RemoveOnInterrupt(dirFd, temp->second);
  out.temp_ = std::move(temp->second);
  if (out.replaced_) {
    out.write_back_ = std::make_unique<WriteBack>(out.file_.fd());
    out.file_.ObserveWrites([write_back = out.write_back_.get()](size_t n) {
      write_back->Wrote(n);
    });
  }
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      dir_(std::move(other.dir_)),
      temp_(std::exchange(other.temp_, {})),
      name_(std::move(other.name_)),
      replaced_(std::exchange(other.replaced_, std::nullopt)),
      replaced_file_(std::move(other.replaced_file_)),
      closer_(std::move(other.closer_)),
      mode_(other.mode_),
      write_back_(std::move(other.write_back_)),
      cleanup_(std::move(other.cleanup_)) {}

OutputFile::~OutputFile() {
  (void)StopWriteBack();  // before the file is closed
  if (temp_.empty()) return;
  file_ = File();  // closed with no message made: nothing is reported
  (void)unlinkat(dir_.fd(), temp_.c_str(), 0);
}

Result<void> OutputFile::Commit(AfterCommit after) {
  const int sync_error = StopWriteBack();  // the sync below takes over
  if (temp_.empty()) {
    (void)file_.Close();
    if (after == AfterCommit::kIgnoreInterrupts) IgnoreInterrupts();
    return {};
  }
  auto failed = [&](const char* op, int err) {
    return std::unexpected(SystemError(op, path_, err));
  };
  // The owner and group of a replaced file where this user may set them,
  // then the final permission bits, which a change of owner may have
  // cleared: only now that all the data is written.
  if (replaced_) TakeOwnerOf(file_.fd(), *replaced_);
  if (const int err = SetPermissionBits(file_.fd(), mode_); err != 0) {
    return failed("chmod", err);
  }
  if (sync_error != 0) return failed("fsync", sync_error);
  if (replaced_ && fsync(file_.fd()) != 0) return failed("fsync", errno);
  if (auto closed = file_.Close(); !closed) return closed;
  {
    // An interruption waits until the file is in place and no longer
    // registered under its old name, or is dropped if it came too late.
    const ScopedInterruptBlock block;
    if (renameat(dir_.fd(), temp_.c_str(), dir_.fd(), name_.c_str()) != 0) {
      return failed("rename", errno);
    }
    cleanup_.Release();
    temp_.clear();
    if (after == AfterCommit::kIgnoreInterrupts) IgnoreInterrupts();
  }
  // The rename reaches the disk as the data did. The new file is in place
  // whatever this gives, so a failure (a directory that could only be
  // opened O_PATH, a file system that cannot sync one) is not reported.
  if (replaced_) (void)fsync(dir_.fd());
  LetGoOfReplaced();
  return {};
}

}  // namespace inkbinder
