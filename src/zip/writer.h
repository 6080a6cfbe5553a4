// Writes ZIP archives front to back without seeking, so the output may be a
// pipe: each entry is Deflate-compressed here, or a Deflate stream made
// elsewhere, followed by a data descriptor, and Finish() appends the central
// directory (with ZIP64 records when the sizes, offsets or entry count need
// them). It never reads the output back, nor checks streams it is handed.
#ifndef INKBINDER_ZIP_WRITER_H_
#define INKBINDER_ZIP_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace inkbinder::zip {

// The Deflate level of every entry compressed here, also for data
// compressed elsewhere and handed to AddPrecompressed; a stream copied with
// AddCopied stays as it was made.
inline constexpr int kDeflateLevel = 5;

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

  // Like AddPrecompressed, with the stream being the `length` bytes at
  // `offset` of `source`, copied into the archive as they are, piece by
  // piece. Fails with the output's write error, the source's read error,
  // or "unexpected EOF" when the source ends early; the entry is then left
  // unfinished.
  Result<void> AddCopied(std::string_view name, const File& source,
                         uint64_t offset, uint64_t length, uint32_t crc,
                         uint64_t uncompressed_size);

  // Finishes the last entry, writes the central directory and end records,
  // and flushes everything to the output. Fails with the write error.
  Result<void> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_WRITER_H_
