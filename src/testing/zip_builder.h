// Test-only: builds ZIP archives byte by byte, independently of the
// program's own writer, so tests can make valid, odd and broken archives
// (any host, mode, method, CRC, sizes, names, truncation) on purpose.
#ifndef INKBINDER_TESTING_ZIP_BUILDER_H_
#define INKBINDER_TESTING_ZIP_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inkbinder::testing {

struct FixtureEntry {
  std::string name;
  std::string data;     // uncompressed content
  bool deflate = true;  // method 8 with zlib raw deflate, else stored
  uint8_t host = 3;     // high byte of "version made by" (3: Unix)
  uint32_t external_attrs = 0100644u << 16;  // Unix regular file, 0644
  // Overrides of what is written (the real values when unset).
  std::optional<uint16_t> method;
  std::optional<uint32_t> crc32;
  std::optional<uint32_t> compressed_size;
  std::optional<uint32_t> uncompressed_size;
  std::optional<std::string> raw_data;  // written verbatim as the entry data
  uint16_t flags = 0;  // general-purpose flags, written in both headers
  // Sets flag 0x08: the local header's CRC-32 and sizes are zero and a data
  // descriptor with the real ones follows the data.
  bool data_descriptor = false;
  // The index (in the list given to BuildZip) of another entry whose local
  // header and data this entry's central record points at; none of its own
  // is written.
  std::optional<size_t> shares_local_header_of;
};

// `n` deterministic bytes that Deflate cannot shrink.
std::string Noise(size_t n);

// Entry helpers for the common cases.
FixtureEntry UnixFile(std::string name, std::string data, uint32_t mode = 0644);
FixtureEntry UnixDir(std::string name, uint32_t mode = 0755);

// The bytes of an archive holding `entries` in order: local headers, data,
// central directory and end record (ZIP64 records when `zip64` is set),
// then `comment` as the archive comment.
std::string BuildZip(const std::vector<FixtureEntry>& entries,
                     bool zip64 = false, const std::string& comment = "");

// A minimal EPUB: "mimetype" (stored), META-INF/container.xml naming
// `opf_path`, the package document `opf`, then `files`, in that order.
std::string BuildEpub(const std::string& opf_path, const std::string& opf,
                      const std::vector<FixtureEntry>& files);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_ZIP_BUILDER_H_
