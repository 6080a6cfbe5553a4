// Remembers which extracted files hold the decoded content of which
// verified Deflate streams of the archive they came from, so that a file
// still as it was written can be stored by copying its stream instead of
// compressing it again. It holds the archive open for that copy; it does
// not read or compare file contents.
#ifndef INKBINDER_ZIP_STREAM_INDEX_H_
#define INKBINDER_ZIP_STREAM_INDEX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <unordered_map>

#include "base/error.h"
#include "base/file.h"
#include "zip/reader.h"

namespace inkbinder::zip {

class StreamIndex {
 public:
  StreamIndex() = default;
  StreamIndex(StreamIndex&&) = default;
  StreamIndex& operator=(StreamIndex&&) = default;

  // Holds its own descriptor of `archive` (the file the streams lie in)
  // and notes the archive's status now; streams are found only while that
  // status stays the same. Fails with "open PATH: reason" when the
  // descriptor cannot be duplicated or "stat PATH: reason".
  Result<void> SetArchive(const File& archive);

  // The archive, open for reading; not open before SetArchive.
  const File& archive() const { return archive_; }

  // Notes that the file whose status after its last write is `written`
  // holds the decoded content of `stream`; without a stream, forgets what
  // was noted for that file, since it has been written over.
  void Record(const struct stat& written,
              const std::optional<VerifiedStream>& stream);

  // The stream noted for the file whose status is now `st`, when that file
  // is unchanged since (same device, inode, size, modification and change
  // times) and so is the archive. Otherwise nothing. Safe to call from
  // several threads at once while nothing is recorded.
  std::optional<VerifiedStream> Find(const struct stat& st) const;

  // The number of files with a stream noted.
  size_t size() const { return files_.size(); }

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  // What must not have changed in a file's status.
  struct Stamp {
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& other) const;
  };
  static Stamp StampOf(const struct stat& st);
  struct Noted {
    Stamp stamp;
    VerifiedStream stream;
  };

  File archive_;
  Stamp archive_stamp_;
  std::unordered_map<Key, Noted, KeyHash> files_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_STREAM_INDEX_H_
