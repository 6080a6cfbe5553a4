// Reads ZIP archives: the central directory (ZIP64 included) and a
// size- and CRC-checked reader for each Store or Deflate entry, streaming or
// whole, both inflating with zlib so that they judge every entry alike. It
// does not write, encrypt, or span disks.
#ifndef INKBINDER_ZIP_READER_H_
#define INKBINDER_ZIP_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/mapped_memory.h"

namespace inkbinder::zip {

// One central-directory record. Its name lies in storage the record does
// not own (the Reader's, for the records it read), so that a record costs
// the same few bytes whatever its name.
struct Entry {
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  const char* name_data = nullptr;  // name_size bytes; see name()
  uint32_t crc32 = 0;
  uint32_t external_attrs = 0;
  uint16_t made_by = 0;  // version made by: host in the high byte
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t name_size = 0;

  std::string_view name() const { return {name_data, name_size}; }
  // Points the record at `name`, which must outlive it; the format's names
  // are at most 65535 bytes long, and longer ones are cut there.
  void set_name(std::string_view name);

  // The entry's Unix mode (file type and permission bits, as in st_mode),
  // decoded from the host and external attributes; a name ending in "/" is
  // always a directory.
  mode_t Mode() const;
  bool IsDir() const;
};

// A Deflate stream in an archive file that zlib decoded to exactly its
// entry's recorded size and CRC-32, ending exactly at the end of the
// entry's compressed data: its bytes can go into another archive as they
// are, once they are shown to be still those zlib read (`stream_crc32`).
struct VerifiedStream {
  uint64_t offset = 0;  // of its first byte in the archive file
  uint64_t length = 0;  // compressed bytes
  uint32_t crc32 = 0;   // of the decoded content
  uint64_t size = 0;    // decoded bytes
  // Of the compressed bytes exactly as they were handed to zlib.
  uint32_t stream_crc32 = 0;
  bool operator==(const VerifiedStream&) const = default;
};

// A decompressing stream over one entry's data.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Reads up to `n` bytes; 0 means the entry ended and its size and CRC-32
  // matched. Fails with "zip: checksum error", "unexpected EOF",
  // "zip: not a valid zip file", "flate: corrupt input before offset N" or
  // the file's read error. Data decoded before an error is returned first,
  // so the error comes with the next call (and every call after it).
  virtual Result<size_t> Read(char* buf, size_t n) = 0;

  // Once Read has returned 0: the entry's Deflate stream when it ended
  // exactly at the end of the entry's compressed data. Nothing for a Store
  // entry, a stream followed by other bytes, or before the end.
  virtual std::optional<VerifiedStream> Verified() const = 0;
};

class Reader {
 public:
  // Opens the archive at `path` and reads its central directory, holding
  // each record in a few dozen bytes besides its name. Fails with
  // "open PATH: reason", "zip: not a valid zip file", or
  // "read PATH: cannot allocate memory" when there is no room for the
  // records.
  static Result<Reader> Open(const std::string& path);

  // Entries in central-directory order.
  std::span<const Entry> entries() const { return entries_; }

  // Gives the memory of the records before entries()[end] (and of their
  // names) back to the system, as far as it fills whole pages; those
  // records must not be used any more. For a caller that goes through the
  // entries once, in order.
  void ReleaseEntriesBefore(size_t end);

  // A stream over the data of `entry` (one of entries()). Fails with
  // "zip: unsupported compression algorithm" or "zip: not a valid zip file"
  // (damaged local header). The stream reads through this reader's file, so
  // it must not outlive the Reader. Encrypted entries count as unsupported.
  Result<std::unique_ptr<EntryReader>> OpenEntry(const Entry& entry);

  // Checks that no two entries share bytes of the archive: each entry's
  // local header and compressed data, as the local header and the central
  // directory's compressed size place them, lie apart from every other
  // entry's, whatever the order of the central directory (the way a small
  // archive would unpack to many times its size). A data descriptor after
  // the data does not count, nor does a directory entry (whose data is
  // never read), nor an entry whose local header is damaged (OpenEntry
  // fails on it). Reads each local header at most once; O(n log n). Fails
  // with "zip: overlapping entries (possible zip bomb)" or a read error.
  Result<void> CheckOverlaps() const;

  // Whether ReadWhole takes `entry`: a Store or Deflate entry, not
  // encrypted, of at most `limit` bytes, whose compressed data is at most
  // what Deflate adds to data of that size.
  static bool FitsWhole(const Entry& entry, size_t limit);

  // The bytes ReadWhole needs for `entry`: its content, then room for its
  // compressed data, or for a chunk of it at a time when it is large.
  static uint64_t WholeBufferSize(const Entry& entry);

  // Reads the whole data of `entry` (one of entries(), which FitsWhole
  // takes) in one piece into the first entry.uncompressed_size bytes of
  // `buffer` (of WholeBufferSize bytes), holding its compressed data in
  // the rest as it is read. Returns what the entry's stream would tell once
  // read to its end: Verified(), or the error that OpenEntry or Read would
  // give. Safe to call from several threads at once, each with a buffer of its
  // own.
  Result<std::optional<VerifiedStream>> ReadWhole(const Entry& entry,
                                                  std::span<char> buffer) const;
  // The same into `out`, holding the compressed data in `scratch`; both
  // keep their capacity between calls.
  Result<std::optional<VerifiedStream>> ReadWhole(const Entry& entry,
                                                  std::string& scratch,
                                                  std::string& out) const;

  // The archive file, open for reading.
  const File& file() const { return file_; }

 private:
  // Where the data of `entry` begins, from its local header. Fails like
  // OpenEntry.
  Result<uint64_t> DataOffset(const Entry& entry) const;
  // The same from the local header at `header_offset`, read into `header`
  // by the caller, of an entry with `compressed_size` bytes of data.
  Result<uint64_t> DataOffset(uint64_t header_offset, uint64_t compressed_size,
                              const char* header) const;
  // ReadWhole with `out` of the entry's size and `compressed` holding the
  // compressed data of a deflated entry when it is large enough, else
  // taking it a chunk at a time.
  Result<std::optional<VerifiedStream>> ReadWholeInto(
      const Entry& entry, std::span<char> compressed,
      std::span<char> out) const;

  File file_;
  uint64_t file_size_ = 0;
  // The records, then their names one after another in the same order;
  // each is given back from the front as the caller is done with it.
  MappedMemory records_;
  MappedMemory names_;
  std::span<Entry> entries_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_READER_H_
