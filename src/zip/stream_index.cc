#include "zip/stream_index.h"

#include <errno.h>
#include <fcntl.h>

#include <functional>

namespace inkbinder::zip {

size_t StreamIndex::KeyHash::operator()(const Key& k) const {
  return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino)) ^
         (std::hash<uint64_t>()(static_cast<uint64_t>(k.dev)) << 1);
}

bool StreamIndex::Stamp::operator==(const Stamp& other) const {
  return size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec &&
         ctime.tv_sec == other.ctime.tv_sec &&
         ctime.tv_nsec == other.ctime.tv_nsec;
}

StreamIndex::Stamp StreamIndex::StampOf(const struct stat& st) {
  return Stamp{st.st_size, st.st_mtim, st.st_ctim};
}

Result<void> StreamIndex::SetArchive(const File& archive) {
  const int fd = fcntl(archive.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected(SystemError("open", archive.path(), errno));
  }
  File own(fd, archive.path());
  struct stat st;
  if (fstat(own.fd(), &st) != 0) {
    return std::unexpected(SystemError("stat", archive.path(), errno));
  }
  archive_ = std::move(own);
  archive_stamp_ = StampOf(st);
  return {};
}

void StreamIndex::Record(const struct stat& written,
                         const std::optional<VerifiedStream>& stream) {
  const Key key{written.st_dev, written.st_ino};
  if (!stream) {
    files_.erase(key);
    return;
  }
  files_.insert_or_assign(key, Noted{StampOf(written), *stream});
}

std::optional<VerifiedStream> StreamIndex::Find(const struct stat& st) const {
  auto it = files_.find(Key{st.st_dev, st.st_ino});
  if (it == files_.end() || !(it->second.stamp == StampOf(st))) {
    return std::nullopt;
  }
  // The archive is looked at again each time: a stream is copied from it
  // long after it was checked.
  struct stat now;
  if (!archive_.is_open() || fstat(archive_.fd(), &now) != 0 ||
      !(StampOf(now) == archive_stamp_)) {
    return std::nullopt;
  }
  return it->second.stream;
}

}  // namespace inkbinder::zip
