#include "base/output_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace inkbinder {
namespace {

// Where the kernel tells the umask without changing it.
constexpr char kProcStatus[] = "/proc/self/status";
constexpr std::string_view kUmaskField = "\nUmask:\t";
// The extended attribute that holds a directory's default ACL.
constexpr char kDefaultAclName[] = "system.posix_acl_default";

// The process's umask as the kernel shows it, or nullopt without /proc.
// Reading it with umask(2) would change it for a moment, under the feet of
// threads creating files meanwhile.
std::optional<mode_t> CurrentUmask() {
  const int fd = open(kProcStatus, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The field follows the command name, 64 bytes at most once escaped.
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view status(buf, static_cast<size_t>(n));
  const size_t at = status.find(kUmaskField);
  if (at == std::string_view::npos) return std::nullopt;
  buf[n] = '\0';
  char* end = nullptr;
  const char* digits = buf + at + kUmaskField.size();
  const unsigned long mask = std::strtoul(digits, &end, 8);
  if (end == digits || *end != '\n' || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

// Whether a file made in `dir_fd` gets the mode asked for less the umask:
// on a local file system that keeps modes as they are given, in a directory
// without a default ACL (which would take the umask's place). Elsewhere
// (FAT and other file systems with modes of their own, network and FUSE
// file systems, a default ACL, a directory open only O_PATH) it is not known.
bool AppliesTheUmask(int dir_fd) {
  struct statfs fs;
  if (fstatfs(dir_fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      break;
    default:
      return false;
  }
  if (fgetxattr(dir_fd, kDefaultAclName, nullptr, 0) >= 0) return false;
  return errno == ENODATA || errno == ENOTSUP;
}

}  // namespace

std::optional<mode_t> UmaskedNewFileBits(int dir_fd) {
  if (!AppliesTheUmask(dir_fd)) return std::nullopt;
  const std::optional<mode_t> mask = CurrentUmask();
  if (!mask) return std::nullopt;
  return kNewFileMode & ~*mask;
}

void TakeOwnerOf(int fd, const struct stat& replaced) {
  struct stat st;
  if (fstat(fd, &st) != 0 ||
      (replaced.st_uid == st.st_uid && replaced.st_gid == st.st_gid)) {
    return;
  }
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 &&
      replaced.st_gid != st.st_gid) {
    // Not allowed to give the file away: the group alone, as `cp -p`
    // does, which a member of that group may set.
    if (fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
      // Refused too: the new file keeps the group it was made with.
    }
  }
}

int SetPermissionBits(int fd, mode_t mode) {
  struct stat st;
  const bool has_bits = fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode;
  if (!has_bits && fchmod(fd, mode) != 0) return errno;
  return 0;
}

}  // namespace inkbinder
