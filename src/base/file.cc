#include "base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <memory>
#include <vector>

#include "base/path.h"

namespace inkbinder {

Error SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = strerror(errnum);
  if (!reason.empty()) {
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string msg;
  msg.reserve(op.size() + path.size() + reason.size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(reason);
  return Error{std::move(msg)};
}

File::File(File&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  return File(fd, path);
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
    if (got == 0) return Fail("read " + from.path() + ": unexpected EOF");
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
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    size_t old = data.size();
    data.resize(old + kChunk);
    auto got = file->Read(data.data() + old, kChunk);
    if (!got) return std::unexpected(got.error());
    data.resize(old + *got);
    if (*got == 0) break;
  }
  return data;
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  // Walk up to the deepest ancestor that exists (without recursion: entry
  // names may hold thousands of elements), then create the rest downwards.
  std::vector<std::string> missing;
  std::string cur = path;
  struct stat st;
  for (;;) {
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(SystemError("mkdir", cur, ENOTDIR));
      }
      break;
    }
    missing.push_back(cur);
    std::string parent = path::Dir(cur);
    if (parent == cur || parent == "." || parent == "/") break;
    cur = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      int err = errno;
      // It may exist by now, or be a link to a directory.
      if (::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(SystemError("mkdir", *it, err));
    }
  }
  return {};
}

}  // namespace inkbinder
