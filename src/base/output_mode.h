// The output file's permissions and owner: the bits a new file gets where
// the umask alone decides them, read without changing the umask, and the
// owner, group and bits a file takes over from the one it replaces. Where
// the file is created, written and renamed is left to output_file.h.
#ifndef INKBINDER_BASE_OUTPUT_MODE_H_
#define INKBINDER_BASE_OUTPUT_MODE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

namespace inkbinder {

// The mode a new output file is created with, before the umask.
inline constexpr mode_t kNewFileMode = 0666;

// The permission bits a file created in `dir_fd` with kNewFileMode gets,
// when the umask alone decides them and can be read; nullopt where it is
// not known (a default ACL, a file system with modes of its own, no /proc).
std::optional<mode_t> UmaskedNewFileBits(int dir_fd);

// Gives the file open as `fd` the owner and group of `replaced` where this
// user may, else the group alone where it may; keeps what it has when both
// are refused, so nothing here fails.
void TakeOwnerOf(int fd, const struct stat& replaced);

// Sets the permission bits of the file open as `fd` to `mode` unless it has
// them; returns 0, or the errno of fchmod.
int SetPermissionBits(int fd, mode_t mode);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_OUTPUT_MODE_H_
