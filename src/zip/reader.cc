#include "zip/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zip/format.h"
#include "zip/reader_io.h"

namespace inkbinder::zip {
namespace {

// What an entry of the central directory costs while the archive is open,
// besides its name.
static_assert(sizeof(Entry) == 48);

// Sequential, buffered reads from the byte range [pos, end) of a file; reading
// beyond `end` means the range (the central directory) is damaged.
class RangeReader {
 public:
  RangeReader(int fd, const std::string& path, uint64_t pos, uint64_t end)
      : fd_(fd), path_(path), pos_(pos), end_(end) {}

  Result<void> Read(char* dst, size_t n) {
    while (n > 0) {
      if (start_ == buf_.size()) {
        if (auto filled = Fill(); !filled) return filled;
      }
      size_t take = std::min(n, buf_.size() - start_);
      std::memcpy(dst, buf_.data() + start_, take);
      start_ += take;
      dst += take;
      n -= take;
    }
    return {};
  }

  Result<void> Skip(size_t n) {
    while (n > 0) {
      if (start_ == buf_.size()) {
        if (auto filled = Fill(); !filled) return filled;
      }
      size_t take = std::min(n, buf_.size() - start_);
      start_ += take;
      n -= take;
    }
    return {};
  }

 private:
  Result<void> Fill() {
    if (pos_ >= end_) return FormatError();
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kChunk, end_ - pos_));
    buf_.resize(want);
    start_ = 0;
    if (auto read = ReadExactlyAt(fd_, path_, buf_.data(), want, pos_); !read) {
      return read;
    }
    pos_ += want;
    return {};
  }

  int fd_;
  const std::string& path_;
  uint64_t pos_;
  uint64_t end_;
  std::string buf_;
  size_t start_ = 0;
};

// Where the central directory lies and how many records it claims.
struct Directory {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;  // the directory must end at or before this offset
};

// Finds the end record by scanning backwards from the end of the file over
// at most the largest comment, then follows the ZIP64 locator when a field
// of the end record defers to it.
Result<Directory> FindDirectory(int fd, const std::string& path,
                                uint64_t file_size) {
  if (file_size < kEndSize) return FormatError();
  const size_t tail_size = static_cast<size_t>(
      std::min<uint64_t>(file_size, kEndSize + kMaxCommentSize));
  const uint64_t tail_offset = file_size - tail_size;
  std::string tail(tail_size, '\0');
  if (auto read = ReadExactlyAt(fd, path, tail.data(), tail_size, tail_offset);
      !read) {
    return std::unexpected(read.error());
  }
  std::optional<size_t> found;
  for (size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (Get32(&tail[i]) != kEndSignature) continue;
    // 20: comment length. A comment that would run past the end of the file
    // means these bytes are not the end record.
    if (i + kEndSize + Get16(&tail[i + 20]) <= tail_size) {
      found = i;
      break;
    }
  }
  if (!found) return FormatError();
  const char* end = &tail[*found];
  const uint64_t end_offset = tail_offset + *found;

  Directory dir;
  dir.count = Get16(end + 10);
  dir.size = Get32(end + 12);
  dir.offset = Get32(end + 16);
  dir.limit = end_offset;
  if (dir.count == kMax16 || dir.size == kMax32 || dir.offset == kMax32) {
    if (end_offset >= kZip64LocatorSize) {
      const uint64_t locator_offset = end_offset - kZip64LocatorSize;
      char locator[kZip64LocatorSize];
      if (auto read =
              ReadExactlyAt(fd, path, locator, sizeof locator, locator_offset);
          !read) {
        return std::unexpected(read.error());
      }
      if (Get32(locator) == kZip64LocatorSignature) {
        const uint64_t end64_offset = Get64(locator + 8);
        if (end64_offset > locator_offset ||
            locator_offset - end64_offset < kZip64EndSize) {
          return FormatError();
        }
        char end64[kZip64EndSize];
        if (auto read =
                ReadExactlyAt(fd, path, end64, sizeof end64, end64_offset);
            !read) {
          return std::unexpected(read.error());
        }
        if (Get32(end64) != kZip64EndSignature) return FormatError();
        dir.count = Get64(end64 + 32);
        dir.size = Get64(end64 + 40);
        dir.offset = Get64(end64 + 48);
        dir.limit = end64_offset;
      }
    }
  }
  if (dir.offset > dir.limit || dir.size > dir.limit - dir.offset ||
      dir.count > dir.size / kCentralHeaderSize) {
    return FormatError();
  }
  return dir;
}

// Replaces the saturated 32-bit fields of `entry` with the values of its
// ZIP64 extra field. A saturated compressed size or offset without one is
// damage; an uncompressed size of exactly 0xFFFFFFFF is plausible on its own.
Result<void> ApplyZip64Extra(const std::string& extra, Entry& entry) {
  bool need_usize = entry.uncompressed_size == kMax32;
  bool need_csize = entry.compressed_size == kMax32;
  bool need_offset = entry.local_header_offset == kMax32;
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const uint16_t id = Get16(&extra[pos]);
    const size_t size = Get16(&extra[pos + 2]);
    pos += 4;
    if (extra.size() - pos < size) break;
    if (id == kZip64ExtraId) {
      size_t field = pos;
      const size_t field_end = pos + size;
      auto take = [&](bool& need, uint64_t& value) -> bool {
        if (!need) return true;
        need = false;
        if (field_end - field < 8) return false;
        value = Get64(&extra[field]);
        field += 8;
        return true;
      };
      if (!take(need_usize, entry.uncompressed_size) ||
          !take(need_csize, entry.compressed_size) ||
          !take(need_offset, entry.local_header_offset)) {
        return FormatError();
      }
    }
    pos += size;
  }
  if (need_csize || need_offset) return FormatError();
  return {};
}

}  // namespace

mode_t Entry::Mode() const {
  mode_t mode = 0;
  switch (made_by >> 8) {
    case kHostUnix:
    case kHostMacOs:
      mode = static_cast<mode_t>(external_attrs >> 16);
      // Archivers that record only permission bits mean a regular file.
      if ((mode & S_IFMT) == 0) mode |= S_IFREG;
      break;
    case kHostFat:
    case kHostNtfs:
    case kHostVfat:
      mode = (external_attrs & kDosDirectory) ? (S_IFDIR | 0777)
                                              : (S_IFREG | 0666);
      if (external_attrs & kDosReadOnly) mode &= ~static_cast<mode_t>(0222);
      break;
    default:
      mode = S_IFREG;
      break;
  }
  if (name().ends_with('/')) mode = (mode & ~S_IFMT) | S_IFDIR;
  return mode;
}

bool Entry::IsDir() const { return S_ISDIR(Mode()); }

void Entry::set_name(std::string_view name) {
  name_data = name.data();
  name_size = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
}

Result<Reader> Reader::Open(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; a FIFO
  // has no size and no directory, and is refused below like any non-ZIP.
  auto file = File::Open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(file.error());
  struct stat st;
  if (fstat(file->fd(), &st) != 0) {
    return std::unexpected(SystemError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(SystemError("read", path, EISDIR));
  }
  Reader reader;
  reader.file_size_ = static_cast<uint64_t>(st.st_size);
  auto dir = FindDirectory(file->fd(), path, reader.file_size_);
  if (!dir) return std::unexpected(dir.error());

  // The count is bounded by the directory size, and the names by what the
  // fixed parts of the records leave of it, both by the file: the regions
  // are reserved at those sizes, and only what the records fill is ever
  // resident.
  const auto count = static_cast<size_t>(dir->count);
  auto records = MappedMemory::Map(count * sizeof(Entry), false);
  auto names = MappedMemory::Map(
      static_cast<size_t>(dir->size - dir->count * kCentralHeaderSize), false);
  if (!records || !names) {
    return std::unexpected(SystemError("read", path, ENOMEM));
  }
  reader.records_ = std::move(*records);
  reader.names_ = std::move(*names);
  Entry* entries = reinterpret_cast<Entry*>(reader.records_.data());
  char* name = reader.names_.data();
  RangeReader in(file->fd(), path, dir->offset, dir->offset + dir->size);
  char header[kCentralHeaderSize];
  std::string extra;
  for (size_t i = 0; i < count; ++i) {
    if (auto read = in.Read(header, sizeof header); !read) {
      return std::unexpected(read.error());
    }
    if (Get32(header) != kCentralHeaderSignature) return FormatError();
    Entry& entry = *std::construct_at(entries + i);
    entry.made_by = Get16(header + 4);
    entry.flags = Get16(header + 8);
    entry.method = Get16(header + 10);
    entry.crc32 = Get32(header + 16);
    entry.compressed_size = Get32(header + 20);
    entry.uncompressed_size = Get32(header + 24);
    const size_t name_length = Get16(header + 28);
    const size_t extra_length = Get16(header + 30);
    const size_t comment_length = Get16(header + 32);
    entry.external_attrs = Get32(header + 38);
    entry.local_header_offset = Get32(header + 42);
    // The directory holds the name: it fits in what was reserved.
    if (auto read = in.Read(name, name_length); !read) {
      return std::unexpected(read.error());
    }
    entry.set_name(std::string_view(name, name_length));
    name += name_length;
    extra.resize(extra_length);
    if (auto read = in.Read(extra.data(), extra_length); !read) {
      return std::unexpected(read.error());
    }
    if (auto skipped = in.Skip(comment_length); !skipped) {
      return std::unexpected(skipped.error());
    }
    if (auto applied = ApplyZip64Extra(extra, entry); !applied) {
      return std::unexpected(applied.error());
    }
  }
  reader.entries_ = std::span<Entry>(entries, count);
  reader.file_ = std::move(*file);
  return reader;
}

void Reader::ReleaseEntriesBefore(size_t end) {
  end = std::min(end, entries_.size());
  if (end == 0) return;
  // Names follow one another in entry order: those before the end of the
  // last record's name go with the records.
  const Entry& last = entries_[end - 1];
  const auto names_end =
      static_cast<size_t>(last.name_data + last.name_size - names_.data());
  records_.Release(0, end * sizeof(Entry));
  names_.Release(0, names_end);
}

Result<uint64_t> Reader::DataOffset(const Entry& entry) const {
  if (entry.local_header_offset > file_size_ ||
      file_size_ - entry.local_header_offset < kLocalHeaderSize) {
    return FormatError();
  }
  char header[kLocalHeaderSize];
  if (auto read = ReadExactlyAt(file_.fd(), file_.path(), header, sizeof header,
                                entry.local_header_offset);
      !read) {
    return std::unexpected(read.error());
  }
  return DataOffset(entry.local_header_offset, entry.compressed_size, header);
}

Result<uint64_t> Reader::DataOffset(uint64_t header_offset,
                                    uint64_t compressed_size,
                                    const char* header) const {
  if (Get32(header) != kLocalHeaderSignature) return FormatError();
  // Sizes and CRC-32 come from the central directory: the local copies may
  // be zero when a data descriptor follows the data.
  const uint64_t data_offset = header_offset + kLocalHeaderSize +
                               Get16(header + kLocalNameLengthOffset) +
                               Get16(header + kLocalExtraLengthOffset);
  if (data_offset > file_size_ || compressed_size > file_size_ - data_offset) {
    return FormatError();
  }
  return data_offset;
}

}  // namespace inkbinder::zip
