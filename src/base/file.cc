#include "base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>

#include "base/limits.h"

namespace inkbinder {
namespace {

bool HasNul(std::string_view name) {
  return name.find('\0') != std::string_view::npos;
}

}  // namespace

Error SystemError(std::string_view op, const Excerpt& path, int errnum) {
  std::string reason = strerror(errnum);
  if (!reason.empty()) {
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string msg;
  msg.append(op).append(" ");
  const size_t offset = msg.size();
  const size_t shown = AppendExcerpt(&msg, path);
  msg.append(": ").append(reason);
  return Error{
      std::move(msg), errnum,
      Error::Quote{.offset = offset, .shown = shown, .length = path.length}};
}

bool IsOutOfSpace(const Error& error) {
  return error.errnum == ENOSPC || error.errnum == EDQUOT ||
         error.errnum == EFBIG;
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      observer_(std::move(other.observer_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    observer_ = std::move(other.observer_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  if (HasNul(path)) return std::unexpected(SystemError("open", path, EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  return File(fd, path);
}

Result<struct stat> Stat(const std::string& path) {
  if (HasNul(path)) return std::unexpected(SystemError("stat", path, EINVAL));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(SystemError("stat", path, errno));
  }
  return st;
}

Result<File> File::OpenAt(const File& dir, std::string_view name,
                          std::string path, int flags, mode_t mode) {
  if (HasNul(name)) return std::unexpected(SystemError("open", path, EINVAL));
  if (path.size() >= PATH_MAX) {
    return std::unexpected(SystemError("open", path, ENAMETOOLONG));
  }
  const std::string cname(name);
  int fd;
  do {
    fd = ::openat(dir.fd(), cname.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  return File(fd, std::move(path));
}

Result<size_t> File::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR)
      return std::unexpected(SystemError("read", path_, errno));
  }
}

Result<void> File::WriteAll(const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", path_, errno));
    }
    if (observer_) observer_(static_cast<size_t>(put));
    data += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

Result<void> File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(SystemError("close", path_, errno));
  }
  return {};
}

uint64_t RandomNumber() {
  uint64_t value;
  if (getrandom(&value, sizeof value, 0) == sizeof value) return value;
  static std::mt19937_64 fallback{std::random_device{}()};
  return fallback();
}

Result<void> CopyRange(
    const File& from, uint64_t offset, uint64_t length, File& to,
    std::span<char> buffer,
    const std::function<void(const char* data, size_t n)>& inspect) {
  // Always through the buffer: a copy within the kernel would write bytes
  // nobody has seen.
  auto in = static_cast<off_t>(offset);
  while (length > 0) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const ssize_t got = ::pread(from.fd(), buffer.data(), want, in);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", from.path(), errno));
    }
    if (got == 0) {
      return Fail("read " + ExcerptText(from.path()) + ": unexpected EOF");
    }
    const auto n = static_cast<size_t>(got);
    if (inspect) inspect(buffer.data(), n);
    if (auto written = to.WriteAll(buffer.data(), n); !written) {
      return written;
    }
    in += got;
    length -= n;
  }
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = File::Open(path, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  std::string data;
  struct stat st;
  if (fstat(file->fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  for (;;) {
    size_t old = data.size();
    data.resize(old + kWholeFileReadChunk);
    auto got = file->Read(data.data() + old, kWholeFileReadChunk);
    if (!got) return std::unexpected(got.error());
    data.resize(old + *got);
    if (*got == 0) break;
  }
  return data;
}

namespace {

// Walks from `base` (a directory descriptor, or AT_FDCWD) through the
// elements of path[from, end) as MkdirAllBeneath describes, following
// symbolic links when `follow` is set. Intermediate descriptors carry no
// path, so that the walk stays linear in the length of `path`.
Result<File> Descend(int base, std::string_view path, size_t from, mode_t mode,
                     bool follow) {
  const int flags =
      O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  auto failed = [&](size_t end, int err) {
    return std::unexpected(SystemError("mkdir", path.substr(0, end), err));
  };
  File cur;
  std::string elem;
  size_t pos = from;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (HasNul(name)) return failed(end, EINVAL);
    if (!follow && name == "..") return failed(end, EXDEV);
    // The path of what is made here is used by name later on.
    if (end >= PATH_MAX) return failed(end, ENAMETOOLONG);
    elem.assign(name);
    const int at = cur.is_open() ? cur.fd() : base;
    int fd = ::openat(at, elem.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, elem.c_str(), mode) == 0) {
        fd = ::openat(at, elem.c_str(), flags);
      } else {
        const int made = errno;
        if (made != EEXIST) return failed(end, made);
        // Made by someone else meanwhile; when following, a link to
        // nowhere is there and stays "file exists".
        fd = ::openat(at, elem.c_str(), flags);
        if (fd < 0) return failed(end, made);
      }
    }
    // Anything but a directory (a link too, when not following) is never
    // replaced: "not a directory".
    if (fd < 0) return failed(end, errno);
    cur = File(fd, "");
  }
  if (!cur.is_open()) {
    const int fd = ::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(from, errno);
    cur = File(fd, "");
  }
  return File(cur.Release(), std::string(path));
}

}  // namespace

Result<File> OpenDirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return std::unexpected(SystemError("mkdir", path, ENOENT));
  if (!path.starts_with('/')) return Descend(AT_FDCWD, path, 0, mode, true);
  const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::unexpected(SystemError("mkdir", "/", errno));
  const File top(root, "/");
  return Descend(top.fd(), path, 0, mode, true);
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  auto dir = OpenDirAll(path, mode);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

Result<File> MkdirAllBeneath(const File& base, std::string_view path,
                             size_t from, mode_t mode) {
  return Descend(base.fd(), path, from, mode, false);
}

}  // namespace inkbinder
