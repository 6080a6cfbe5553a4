// Writes ZIP archives front to back without seeking, so the output may be a
// pipe: each entry is Deflate-compressed here, or a Deflate stream made
// elsewhere, followed by a data descriptor, and Finish() appends the central
// directory (with ZIP64 records when the sizes, offsets or entry count need
// them). It never reads the output back; a stream handed over in memory is
// taken as it is, one copied from a file is checked against its checksum.
#ifndef INKBINDER_ZIP_WRITER_H_
#define INKBINDER_ZIP_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/limits.h"
#include "zip/reader.h"

namespace inkbinder::zip {

class Writer {
 public:
  // A writer appending to `out`, which it borrows and never closes. The
  // output is passed on through a buffer; nothing is written before the
  // first entry.
  explicit Writer(File* out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Finishes the previous entry (flushing its compressor and writing its
  // data descriptor) and starts a new Deflate entry named `name`. Fails
  // with the output's write error.
  Result<void> CreateEntry(std::string_view name);

  // Compresses `n` bytes into the current entry. Fails with the output's
  // write error.
  Result<void> Write(const char* data, size_t n);

  // Finishes the previous entry and stores `compressed`, a complete raw
  // Deflate stream made elsewhere, as the entry `name` whose uncompressed
  // content has CRC-32 `crc` and `uncompressed_size` bytes. The entry is
  // complete at once: a later Write fails until CreateEntry. Fails with the
  // output's write error.
  Result<void> AddPrecompressed(std::string_view name,
                                std::string_view compressed, uint32_t crc,
                                uint64_t uncompressed_size);

  // Like AddPrecompressed, with the stream being `stream`'s bytes in
  // `source` (the archive it was verified in), read and written piece by
  // piece through one buffer. A CRC-32 of the bytes written is taken on
  // the way and compared with the stream's `stream_crc32` at the end: when
  // they differ, or `source` now ends before the stream does, the source
  // has changed since the stream was verified, and the copy fails with
  // "SOURCE: changed during the conversion" (see source_changed()). Also
  // fails with the output's write error or the source's read error
  // ("read SOURCE: unexpected EOF" when it ends early). After a failure
  // the entry is left unfinished, some of it possibly written.
  Result<void> AddCopied(std::string_view name, const File& source,
                         const VerifiedStream& stream);

  // Whether the writer has failed because AddCopied found its source
  // changed.
  bool source_changed() const;

  // Finishes the last entry, writes the central directory and end records,
  // and flushes everything to the output. Fails with the write error.
  Result<void> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_WRITER_H_
