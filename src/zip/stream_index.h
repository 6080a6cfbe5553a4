// Remembers which extracted files hold the decoded content of which
// verified Deflate streams of the archive they came from, so that a file
// still as it was written can be stored by copying its stream instead of
// compressing it again. It holds the archive open for that copy; it does
// not read or compare file contents.
#ifndef INKBINDER_ZIP_STREAM_INDEX_H_
#define INKBINDER_ZIP_STREAM_INDEX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "zip/reader.h"

namespace inkbinder::zip {

class StreamIndex {
 public:
  StreamIndex();
  StreamIndex(StreamIndex&&) noexcept;
  StreamIndex& operator=(StreamIndex&&) noexcept;
  ~StreamIndex();

  // Holds its own descriptor of `archive` (the file the streams lie in)
  // and notes the archive's status now; streams are found only while that
  // status stays the same. Fails with "open PATH: reason" when the
  // descriptor cannot be duplicated or "stat PATH: reason".
  Result<void> SetArchive(const File& archive);

  // The archive, open for reading; not open before SetArchive.
  const File& archive() const { return archive_; }

  // Makes room for `files` more files, so that noting them never copies
  // what was noted before.
  void Reserve(size_t files);

  // Notes that the file whose status after its last write is `written`
  // holds the decoded content of `stream` (so that its size is the
  // stream's); without a stream, forgets what was noted for that file,
  // since it has been written over. A file of another size than the
  // stream's, or with times before 1970 or past 2514, is forgotten too.
  // Each file costs about 80 bytes until the index goes away, however
  // often it is noted.
  void Record(const struct stat& written,
              const std::optional<VerifiedStream>& stream);

  // The stream noted for the file whose status is now `st`, when that file
  // is unchanged since (same device, inode, size, modification and change
  // times) and so is the archive. Otherwise nothing. Safe to call from
  // several threads at once, and while files are being recorded.
  std::optional<VerifiedStream> Find(const struct stat& st) const;

  // The number of files with a stream noted.
  size_t size() const;

 private:
  // What is noted for one file, in 64 bytes.
  struct Noted {
    uint64_t ino;
    uint64_t size;   // of the file and of the stream's content
    uint64_t mtime;  // seconds << kNanosecondBits | nanoseconds
    uint64_t ctime;
    uint64_t offset;  // of the stream
    uint64_t length;  // 0: the file is forgotten
    uint32_t crc32;
    uint32_t stream_crc32;
    uint32_t device;  // in devices_
    uint32_t unused;
  };
  static_assert(sizeof(Noted) == 64);
  // What must not have changed in the archive's status.
  struct Stamp {
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& other) const;
  };
  static Stamp StampOf(const struct stat& st);

  // The slot of slots_ that holds the file (device, ino), or the empty one
  // where it would go. Called under *mu_.
  size_t SlotOf(uint32_t device, uint64_t ino) const;
  // Makes slots_ at least twice as large as `files`. Called under *mu_.
  void Grow(size_t files);

  File archive_;
  Stamp archive_stamp_;
  // Everything below is guarded by *mu_.
  std::vector<dev_t> devices_;  // the few file systems the files lie on
  std::vector<Noted> files_;    // one per file, in the order first noted
  // An open-addressing index of files_: each slot holds a position in
  // files_ plus one, or 0 when empty.
  std::vector<uint32_t> slots_;
  size_t kept_ = 0;  // files with a stream
  std::unique_ptr<std::mutex> mu_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_STREAM_INDEX_H_
