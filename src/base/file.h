// Files as RAII objects over POSIX descriptors, and the file-system error
// texts users see: "open PATH: no such file or directory". Nothing here
// buffers; callers that need buffering layer it on top.
#ifndef INKBINDER_BASE_FILE_H_
#define INKBINDER_BASE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace inkbinder {

// "OP PATH: reason", the reason being the system's text for `errnum` with
// its first letter in lower case ("no such file or directory").
Error SystemError(std::string_view op, std::string_view path, int errnum);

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

  // Reads up to `n` bytes, retrying on EINTR; 0 means end of file. Fails
  // with "read PATH: reason".
  Result<size_t> Read(char* buf, size_t n);

  // Writes all `n` bytes; fails with "write PATH: reason".
  Result<void> WriteAll(const char* data, size_t n);

  // Closes the descriptor now; fails with "close PATH: reason".
  Result<void> Close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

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
// the way fails with "mkdir THAT_PATH: not a directory".
Result<void> MkdirAll(const std::string& path, mode_t mode);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_FILE_H_
