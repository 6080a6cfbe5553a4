#include "zip/stream_index.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <tuple>

namespace inkbinder::zip {
namespace {

// A time is noted as one number: its seconds, then 30 bits for the
// nanoseconds, which leaves 34 bits for the seconds (until 2514).
constexpr int kNanosecondBits = 30;
constexpr uint64_t kMaxSeconds = (uint64_t{1} << (64 - kNanosecondBits)) - 1;

std::optional<uint64_t> PackTime(const timespec& t) {
  if (t.tv_sec < 0 || static_cast<uint64_t>(t.tv_sec) > kMaxSeconds ||
      t.tv_nsec < 0 || t.tv_nsec >= 1000000000) {
    return std::nullopt;
  }
  return (static_cast<uint64_t>(t.tv_sec) << kNanosecondBits) |
         static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

StreamIndex::StreamIndex() : mu_(std::make_unique<std::mutex>()) {}
StreamIndex::StreamIndex(StreamIndex&&) noexcept = default;
StreamIndex& StreamIndex::operator=(StreamIndex&&) noexcept = default;
StreamIndex::~StreamIndex() = default;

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

void StreamIndex::Reserve(size_t files) {
  files_.reserve(files_.size() + files);
}

void StreamIndex::Record(const struct stat& written,
                         const std::optional<VerifiedStream>& stream) {
  if (next_order_ == std::numeric_limits<uint32_t>::max()) {
    // The order of the records left is that of their place once settled.
    std::lock_guard lock(*mu_);
    Settle();
    for (size_t i = 0; i < files_.size(); ++i) {
      files_[i].order = static_cast<uint32_t>(i);
    }
    next_order_ = static_cast<uint32_t>(files_.size());
  }
  auto device = std::find(devices_.begin(), devices_.end(), written.st_dev);
  if (device == devices_.end()) {
    device = devices_.insert(devices_.end(), written.st_dev);
  }
  Noted noted{};
  noted.ino = static_cast<uint64_t>(written.st_ino);
  noted.device = static_cast<uint32_t>(device - devices_.begin());
  noted.order = next_order_++;
  const auto mtime = PackTime(written.st_mtim);
  const auto ctime = PackTime(written.st_ctim);
  if (stream && mtime && ctime && written.st_size >= 0 &&
      static_cast<uint64_t>(written.st_size) == stream->size) {
    noted.size = stream->size;
    noted.mtime = *mtime;
    noted.ctime = *ctime;
    noted.offset = stream->offset;
    noted.length = stream->length;
    noted.crc32 = stream->crc32;
    noted.stream_crc32 = stream->stream_crc32;
  }
  files_.push_back(noted);
  settled_ = false;
}

void StreamIndex::Settle() const {
  if (settled_) return;
  auto key = [](const Noted& n) { return std::tie(n.device, n.ino, n.order); };
  std::sort(files_.begin(), files_.end(),
            [&](const Noted& a, const Noted& b) { return key(a) < key(b); });
  // The last record of each file, when it has a stream.
  size_t kept = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    const Noted& n = files_[i];
    const bool last = i + 1 == files_.size() || files_[i + 1].ino != n.ino ||
                      files_[i + 1].device != n.device;
    if (last && n.length != 0) files_[kept++] = n;
  }
  files_.resize(kept);
  settled_ = true;
}

std::optional<VerifiedStream> StreamIndex::Find(const struct stat& st) const {
  {
    std::lock_guard lock(*mu_);
    Settle();
  }
  const auto device = std::find(devices_.begin(), devices_.end(), st.st_dev);
  const auto mtime = PackTime(st.st_mtim);
  const auto ctime = PackTime(st.st_ctim);
  if (device == devices_.end() || !mtime || !ctime) return std::nullopt;
  const auto dev = static_cast<uint32_t>(device - devices_.begin());
  const auto ino = static_cast<uint64_t>(st.st_ino);
  auto it = std::lower_bound(
      files_.begin(), files_.end(), std::pair(dev, ino),
      [](const Noted& n, const std::pair<uint32_t, uint64_t>& k) {
        return std::pair(n.device, n.ino) < k;
      });
  if (it == files_.end() || it->device != dev || it->ino != ino ||
      static_cast<uint64_t>(st.st_size) != it->size || *mtime != it->mtime ||
      *ctime != it->ctime) {
    return std::nullopt;
  }
  // The archive is looked at again each time: a stream is copied from it
  // long after it was checked.
  struct stat now;
  if (!archive_.is_open() || fstat(archive_.fd(), &now) != 0 ||
      !(StampOf(now) == archive_stamp_)) {
    return std::nullopt;
  }
  return VerifiedStream{it->offset, it->length, it->crc32, it->size,
                        it->stream_crc32};
}

size_t StreamIndex::size() const {
  std::lock_guard lock(*mu_);
  Settle();
  return files_.size();
}

}  // namespace inkbinder::zip
