#include "zip/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/buffer.h"
#include "zip/crc32.h"
#include "zip/format.h"

namespace inkbinder::zip {
namespace {

// Compressed data and the central directory are read in chunks this large.
constexpr size_t kChunk = 128 * 1024;
// An entry read whole may have compressed data up to its size limit plus
// this fraction of it and a few bytes: what Deflate adds to data it cannot
// shrink.
constexpr size_t kWholeOverheadDivisor = 8;
constexpr size_t kWholeOverheadBytes = 64;
// Local headers are checked through reads of this many bytes, going
// forwards through the archive: one read covers many small entries.
constexpr size_t kHeaderReadAhead = 4096;
// What an entry of the central directory costs while the archive is open,
// besides its name.
static_assert(sizeof(Entry) == 48);

uint16_t Get16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t Get32(const char* p) {
  return static_cast<uint32_t>(Get16(p)) |
         (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

uint64_t Get64(const char* p) {
  return static_cast<uint64_t>(Get32(p)) |
         (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

std::unexpected<Error> FormatError() { return Fail(kErrFormat); }

// pread(2) retried on EINTR and on short reads; returns the number of bytes
// read, fewer than `n` only at the end of the file.
Result<size_t> PreadFull(int fd, const std::string& path, char* buf, size_t n,
                         uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t got =
        ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", path, errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Reads exactly `n` bytes at `offset`; a short read means the archive is
// damaged.
Result<void> ReadAt(int fd, const std::string& path, char* buf, size_t n,
                    uint64_t offset) {
  auto got = PreadFull(fd, path, buf, n, offset);
  if (!got) return std::unexpected(got.error());
  if (*got != n) return FormatError();
  return {};
}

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
    if (auto read = ReadAt(fd_, path_, buf_.data(), want, pos_); !read) {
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
  if (auto read = ReadAt(fd, path, tail.data(), tail_size, tail_offset);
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
      if (auto read = ReadAt(fd, path, locator, sizeof locator, locator_offset);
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
        if (auto read = ReadAt(fd, path, end64, sizeof end64, end64_offset);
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

// Decompresses (or copies) one entry's data from the byte range
// [pos, end) of the archive, checking size and CRC-32 when it ends. The
// compressed data is read from the file in chunks, or taken from memory
// when the caller has read all of it already.
class EntryStream : public EntryReader {
 public:
  EntryStream(int fd, std::string path, const Entry& entry, uint64_t pos)
      : fd_(fd),
        path_(std::move(path)),
        deflate_(entry.method == kMethodDeflate),
        start_(pos),
        pos_(pos),
        end_(pos + entry.compressed_size),
        expected_size_(entry.uncompressed_size),
        expected_crc_(entry.crc32) {}

  ~EntryStream() override {
    if (inflating_) inflateEnd(&zs_);
  }

  // Sets the stream up to read its compressed data from the file, or from
  // `compressed` when that holds all of it (a Deflate entry's only). Chunks
  // read from the file go into `input` when it is given, else into a
  // buffer of the stream's own.
  Result<void> Init(std::string_view compressed = {},
                    std::span<char> input = {}) {
    input_ = input;
    if (!deflate_) return {};
    std::memset(&zs_, 0, sizeof zs_);
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
      return Fail("flate: cannot allocate decompressor");
    }
    inflating_ = true;
    if (!compressed.empty()) {
      zs_.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
      zs_.avail_in = static_cast<uInt>(compressed.size());
      pos_ += compressed.size();
      stream_crc_ = Crc32(stream_crc_, compressed.data(), compressed.size());
    }
    return {};
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (failed_) return std::unexpected(*failed_);
    if (done_ || n == 0) return 0;
    n = std::min<size_t>(n, UINT_MAX);
    const uint64_t before = produced_;
    auto got = deflate_ ? Inflate(buf, n) : Copy(buf, n);
    if (got) return got;
    failed_ = got.error();
    // What this call produced before the error (the last chunk of an entry
    // whose CRC-32 turns out wrong, say) is handed over first.
    if (produced_ > before) return static_cast<size_t>(produced_ - before);
    return got;
  }

  std::optional<VerifiedStream> Verified() const override {
    // zlib hands back the input after the end of the stream unread.
    if (!done_ || !deflate_ || zs_.avail_in != 0 || pos_ != end_) {
      return std::nullopt;
    }
    return VerifiedStream{start_, end_ - start_, expected_crc_, expected_size_,
                          stream_crc_};
  }

 private:
  // Checks the totals once the data has ended.
  Result<size_t> Finish(size_t got) {
    if (produced_ < expected_size_) return Fail("unexpected EOF");
    if (crc_ != expected_crc_) return Fail(kErrChecksum);
    done_ = true;
    return got;
  }

  void Count(const char* buf, size_t n) {
    crc_ = Crc32(crc_, buf, n);
    produced_ += n;
  }

  Result<size_t> Copy(char* buf, size_t n) {
    const uint64_t left = expected_size_ - produced_;
    if (left == 0 || pos_ >= end_) {
      // Stored data longer than the recorded size runs into what follows.
      if (pos_ < end_) return FormatError();
      return Finish(0);
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({n, left, end_ - pos_}));
    auto got = PreadFull(fd_, path_, buf, want, pos_);
    if (!got) return got;
    if (*got == 0) return Fail("unexpected EOF");
    pos_ += *got;
    Count(buf, *got);
    return *got;
  }

  Result<size_t> Inflate(char* buf, size_t n) {
    for (;;) {
      if (zs_.avail_in == 0 && pos_ < end_) {
        if (input_.empty()) {
          in_.resize(kChunk);
          input_ = in_;
        }
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(input_.size(), end_ - pos_));
        auto got = PreadFull(fd_, path_, input_.data(), want, pos_);
        if (!got) return got;
        if (*got == 0) return Fail("unexpected EOF");
        pos_ += *got;
        stream_crc_ = Crc32(stream_crc_, input_.data(), *got);
        zs_.next_in = reinterpret_cast<Bytef*>(input_.data());
        zs_.avail_in = static_cast<uInt>(*got);
      }
      // Never produce more than the recorded size; once it is reached, one
      // spare byte tells whether the stream really ends there.
      const uint64_t left = expected_size_ - produced_;
      char spare;
      char* out = left > 0 ? buf : &spare;
      const size_t room =
          left > 0 ? static_cast<size_t>(std::min<uint64_t>(n, left)) : 1;
      zs_.next_out = reinterpret_cast<Bytef*>(out);
      zs_.avail_out = static_cast<uInt>(room);
      const int ret = inflate(&zs_, Z_NO_FLUSH);
      const size_t got = room - zs_.avail_out;
      if (left == 0 && got > 0) return FormatError();
      Count(out, got);
      switch (ret) {
        case Z_STREAM_END:
          return Finish(got);
        case Z_OK:
        case Z_BUF_ERROR:
          break;
        case Z_DATA_ERROR:
          return Fail("flate: corrupt input before offset " +
                      std::to_string(zs_.total_in));
        case Z_MEM_ERROR:
          return Fail("flate: out of memory");
        default:
          return Fail("flate: internal error");
      }
      if (got > 0) return got;
      if (zs_.avail_in == 0 && pos_ >= end_) return Fail("unexpected EOF");
    }
  }

  int fd_;
  std::string path_;
  bool deflate_;
  uint64_t start_;
  uint64_t pos_;
  uint64_t end_;
  uint64_t expected_size_;
  uint32_t expected_crc_;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  // Of the compressed bytes handed to zlib so far: all of the stream once
  // it is verified, since zlib must then have used every one of them.
  uint32_t stream_crc_ = 0;
  bool done_ = false;
  std::optional<Error> failed_;
  z_stream zs_;
  bool inflating_ = false;
  std::span<char> input_;  // where chunks of compressed data are read
  std::string in_;
};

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
  if (auto read = ReadAt(file_.fd(), file_.path(), header, sizeof header,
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

Result<void> Reader::CheckOverlaps() const {
  // Where each entry begins and how much data it has, in the order of the
  // archive: its local headers are then read going forwards, many to a
  // read when the entries are small.
  struct Span {
    uint64_t offset;
    uint64_t compressed_size;
    auto operator<=>(const Span&) const = default;
  };
  std::vector<Span> spans;
  spans.reserve(static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const Entry& e) { return !e.IsDir(); })));
  for (const Entry& e : entries_) {
    if (!e.IsDir()) spans.push_back({e.local_header_offset, e.compressed_size});
  }
  std::sort(spans.begin(), spans.end());
  std::string window;
  uint64_t window_offset = 0;
  // The end of the furthest-reaching entry so far: an entry starting before
  // it overlaps, and its own header need not be read.
  uint64_t reach = 0;
  for (const Span& s : spans) {
    if (s.offset < reach) return Fail(kErrOverlap);
    // A damaged header is left to OpenEntry; the file's read error is not.
    if (s.offset > file_size_ || file_size_ - s.offset < kLocalHeaderSize) {
      continue;
    }
    if (s.offset < window_offset ||
        s.offset + kLocalHeaderSize > window_offset + window.size()) {
      window.resize(kHeaderReadAhead);
      auto got = PreadFull(file_.fd(), file_.path(), window.data(),
                           window.size(), s.offset);
      if (!got) return std::unexpected(got.error());
      window.resize(*got);
      window_offset = s.offset;
      if (window.size() < kLocalHeaderSize) continue;  // the file shrank
    }
    auto data_offset = DataOffset(s.offset, s.compressed_size,
                                  window.data() + (s.offset - window_offset));
    if (!data_offset) continue;
    reach = std::max(reach, *data_offset + s.compressed_size);
  }
  return {};
}

Result<std::unique_ptr<EntryReader>> Reader::OpenEntry(const Entry& entry) {
  auto data_offset = DataOffset(entry);
  if (!data_offset) return std::unexpected(data_offset.error());
  // Encrypted data cannot be read without a password scheme we lack.
  if ((entry.method != kMethodStore && entry.method != kMethodDeflate) ||
      (entry.flags & kFlagEncrypted)) {
    return Fail(kErrAlgorithm);
  }
  auto stream = std::make_unique<EntryStream>(file_.fd(), file_.path(), entry,
                                              *data_offset);
  if (auto ready = stream->Init(); !ready)
    return std::unexpected(ready.error());
  return stream;
}

bool Reader::FitsWhole(const Entry& entry, size_t limit) {
  return (entry.method == kMethodDeflate || entry.method == kMethodStore) &&
         !(entry.flags & kFlagEncrypted) && entry.uncompressed_size <= limit &&
         entry.compressed_size <=
             limit + limit / kWholeOverheadDivisor + kWholeOverheadBytes;
}

uint64_t Reader::WholeBufferSize(const Entry& entry) {
  return entry.uncompressed_size +
         (entry.method == kMethodDeflate
              ? std::min<uint64_t>(entry.compressed_size, kChunk)
              : 0);
}

Result<std::optional<VerifiedStream>> Reader::ReadWhole(
    const Entry& entry, std::span<char> buffer) const {
  const auto usize = static_cast<size_t>(entry.uncompressed_size);
  return ReadWholeInto(entry, buffer.subspan(usize), buffer.first(usize));
}

Result<std::optional<VerifiedStream>> Reader::ReadWhole(
    const Entry& entry, std::string& scratch, std::string& out) const {
  // Every byte of each buffer is overwritten before it is used, so the old
  // content is dropped first rather than copied when a buffer grows.
  scratch.clear();
  if (entry.method == kMethodDeflate) {
    ResizeForOverwrite(scratch, static_cast<size_t>(entry.compressed_size));
  }
  out.clear();
  ResizeForOverwrite(out, static_cast<size_t>(entry.uncompressed_size));
  return ReadWholeInto(entry, scratch, out);
}

Result<std::optional<VerifiedStream>> Reader::ReadWholeInto(
    const Entry& entry, std::span<char> compressed_buffer,
    std::span<char> out) const {
  auto data_offset = DataOffset(entry);
  if (!data_offset) return std::unexpected(data_offset.error());
  if ((entry.method != kMethodStore && entry.method != kMethodDeflate) ||
      (entry.flags & kFlagEncrypted)) {
    return Fail(kErrAlgorithm);
  }
  EntryStream stream(file_.fd(), file_.path(), entry, *data_offset);
  std::string_view compressed;
  const auto csize = static_cast<size_t>(entry.compressed_size);
  if (entry.method == kMethodDeflate && compressed_buffer.size() >= csize) {
    // The compressed data is read in one piece when it fits, else in
    // chunks, and inflated by the same code as a streamed entry: whole
    // reads and streams reach the same verdict.
    auto got = PreadFull(file_.fd(), file_.path(), compressed_buffer.data(),
                         csize, *data_offset);
    if (!got) return std::unexpected(got.error());
    // A file that shrank since it was opened: the stream would run out.
    compressed = std::string_view(compressed_buffer.data(), *got);
  }
  if (auto ready = stream.Init(compressed, compressed_buffer); !ready) {
    return std::unexpected(ready.error());
  }
  // Once the recorded size is filled, one spare byte shows whether the data
  // really ends there.
  size_t filled = 0;
  char spare;
  for (;;) {
    const bool full = filled == out.size();
    auto got = stream.Read(full ? &spare : out.data() + filled,
                           full ? 1 : out.size() - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return stream.Verified();
}

}  // namespace inkbinder::zip
