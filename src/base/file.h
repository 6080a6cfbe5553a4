// Files as RAII objects over POSIX descriptors, and the file-system error
// texts users see: "open PATH: no such file or directory". Nothing here
// buffers; callers that need buffering layer it on top.
#ifndef INKBINDER_BASE_FILE_H_
#define INKBINDER_BASE_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/excerpt.h"

namespace inkbinder {

// "OP PATH: reason", the reason being the system's text for `errnum` with
// its first letter in lower case ("no such file or directory"); the error
// keeps `errnum`. A path longer than kMaxQuotedBytes, which only a book
// can make, is cut as AppendExcerpt says; `path` may also be known by its
// first bytes and its length only.
Error SystemError(std::string_view op, const Excerpt& path, int errnum);

// Whether `error` came from a full disk or an exhausted quota: no space
// left, quota exceeded or file too large.
bool IsOutOfSpace(const Error& error);

// Every function here that takes a name refuses one holding a NUL byte with
// EINVAL ("open PATH: invalid argument"), as the system would if the name
// reached it whole, instead of passing on the part before the NUL.

// An open file descriptor, closed when the object goes away.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // open(2) with `flags` and `mode`; fails with "open PATH: reason".
  static Result<File> Open(const std::string& path, int flags, mode_t mode = 0);

  // openat(2) of `name` in the directory `dir` with `flags` and `mode`, the
  // file being known as `path` (its path, for messages). Fails with
  // "open PATH: reason", also with "file name too long" when `path` is
  // longer than a path may be (PATH_MAX), as open(path) would.
  static Result<File> OpenAt(const File& dir, std::string_view name,
                             std::string path, int flags, mode_t mode = 0);

  // Reads up to `n` bytes, retrying on EINTR; 0 means end of file. Fails
  // with "read PATH: reason".
  Result<size_t> Read(char* buf, size_t n);

  // Writes all `n` bytes; fails with "write PATH: reason". Each piece the
  // system takes is then reported to the observer, if any.
  Result<void> WriteAll(const char* data, size_t n);

  // Has `observer` called with the size of each piece WriteAll puts in the
  // file, once it is there, so that a file's owner can follow it as it
  // grows; an empty one stops that.
  void ObserveWrites(std::function<void(size_t)> observer) {
    observer_ = std::move(observer);
  }

  // Closes the descriptor now; fails with "close PATH: reason".
  Result<void> Close();

  // Hands the descriptor over to the caller; the object is then closed.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::function<void(size_t)> observer_;
};

// stat(2) of `path`, following links. Fails with "stat PATH: reason".
Result<struct stat> Stat(const std::string& path);

// A random number for the names of new files (getrandom, else a generator
// seeded once); never fails.
uint64_t RandomNumber();

// Copies the `length` bytes at `offset` of `from` to the current position
// of `to`, piece by piece through `buffer` (not empty; the caller keeps it
// for the next copy), handing each piece to `inspect`, when given, between
// reading and writing it: what is written is exactly what was inspected.
// Leaves `from`'s position alone. Fails with "read FROM: reason",
// "write TO: reason" or "read FROM: unexpected EOF" when `from` ends
// before the range does.
Result<void> CopyRange(
    const File& from, uint64_t offset, uint64_t length, File& to,
    std::span<char> buffer,
    const std::function<void(const char* data, size_t n)>& inspect = nullptr);

// The whole content of the file at `path`. Fails with the open or read
// error ("read PATH: is a directory" for a directory).
Result<std::string> ReadWholeFile(const std::string& path);

// Creates `path` and any missing parents with `mode` (before the umask).
// Succeeds when `path` already is a directory; an existing non-directory on
// the way fails with "mkdir THAT_PATH: not a directory", anything else
// with "mkdir THAT_PATH: reason". Symbolic links on the way are followed.
// Takes time linear in the length of `path`.
Result<void> MkdirAll(const std::string& path, mode_t mode);

// Like MkdirAll, returning the directory opened with O_PATH (for the *at
// calls).
Result<File> OpenDirAll(const std::string& path, mode_t mode);

// Descends from `base`, the directory that path[0, from) names, through the
// elements of path[from, end) ("a/b/c", neither "." nor ".."), each opened
// from its parent's descriptor without following a symbolic link, creating
// the missing ones with `mode` (before the umask). Returns the last one
// opened with O_PATH (`base` again when there is no element). Fails with
// "mkdir P: reason", P being `path` up to the element that failed: "not a
// directory" when that element is anything but a directory (a symbolic
// link too), "invalid argument" when it holds a NUL byte, "file name too
// long" once P is longer than a path may be (PATH_MAX), so that whatever
// is made here can be reached by its path later.
Result<File> MkdirAllBeneath(const File& base, std::string_view path,
                             size_t from, mode_t mode);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_FILE_H_
