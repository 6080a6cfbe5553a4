#include "zip/stream_index.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <limits>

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
  std::lock_guard lock(*mu_);
  files_.reserve(files_.size() + files);
  Grow(files_.size() + files);
}

size_t StreamIndex::SlotOf(uint32_t device, uint64_t ino) const {
  const size_t mask = slots_.size() - 1;
  // Inode numbers are mixed so that neighbours do not share a probe chain.
  uint64_t h = (ino ^ (uint64_t{device} << 56)) * 0x9E3779B97F4A7C15ull;
  for (size_t slot = static_cast<size_t>(h >> 20) & mask;;
       slot = (slot + 1) & mask) {
    const uint32_t at = slots_[slot];
    if (at == 0) return slot;
    const Noted& n = files_[at - 1];
    if (n.ino == ino && n.device == device) return slot;
  }
}

void StreamIndex::Grow(size_t files) {
  size_t size = slots_.empty() ? 16 : slots_.size();
  while (size < 2 * files) size *= 2;
  if (size == slots_.size()) return;
  slots_.assign(size, 0);
  for (size_t i = 0; i < files_.size(); ++i) {
    slots_[SlotOf(files_[i].device, files_[i].ino)] =
        static_cast<uint32_t>(i + 1);
  }
}

void StreamIndex::Record(const struct stat& written,
                         const std::optional<VerifiedStream>& stream) {
  std::lock_guard lock(*mu_);
  auto device = std::find(devices_.begin(), devices_.end(), written.st_dev);
  if (device == devices_.end()) {
    device = devices_.insert(devices_.end(), written.st_dev);
  }
  Noted noted{};
  noted.ino = static_cast<uint64_t>(written.st_ino);
  noted.device = static_cast<uint32_t>(device - devices_.begin());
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
  Grow(files_.size() + 1);
  const size_t slot = SlotOf(noted.device, noted.ino);
  if (slots_[slot] != 0) {
    // The last record of a file is the one that counts.
    Noted& old = files_[slots_[slot] - 1];
    kept_ -= old.length != 0;
    old = noted;
  } else {
    // Past 2^32 - 1 files nothing more is noted; such files are compressed.
    if (files_.size() >= std::numeric_limits<uint32_t>::max()) return;
    files_.push_back(noted);
    slots_[slot] = static_cast<uint32_t>(files_.size());
  }
  kept_ += noted.length != 0;
}

std::optional<VerifiedStream> StreamIndex::Find(const struct stat& st) const {
  const auto mtime = PackTime(st.st_mtim);
  const auto ctime = PackTime(st.st_ctim);
  if (!mtime || !ctime) return std::nullopt;
  Noted found;
  {
    std::lock_guard lock(*mu_);
    const auto device = std::find(devices_.begin(), devices_.end(), st.st_dev);
    if (device == devices_.end() || slots_.empty()) return std::nullopt;
    const auto dev = static_cast<uint32_t>(device - devices_.begin());
    const uint32_t at = slots_[SlotOf(dev, static_cast<uint64_t>(st.st_ino))];
    if (at == 0) return std::nullopt;
    found = files_[at - 1];
  }
  if (found.length == 0 || static_cast<uint64_t>(st.st_size) != found.size ||
      *mtime != found.mtime || *ctime != found.ctime) {
    return std::nullopt;
  }
  // The archive is looked at again each time: a stream is copied from it
  // long after it was checked.
  struct stat now;
  if (!archive_.is_open() || fstat(archive_.fd(), &now) != 0 ||
      !(StampOf(now) == archive_stamp_)) {
    return std::nullopt;
  }
  return VerifiedStream{found.offset, found.length, found.crc32, found.size,
                        found.stream_crc32};
}

size_t StreamIndex::size() const {
  std::lock_guard lock(*mu_);
  return kept_;
}

}  // namespace inkbinder::zip
