// Test-only: takes a written ZIP archive apart record by record (local
// headers, data descriptors, central directory, ZIP64 records, end record)
// and exposes every field as stored, so tests can check the layout exactly.
// It shares no code with the program's reader and does not check CRCs.
#ifndef INKBINDER_TESTING_ZIP_INSPECT_H_
#define INKBINDER_TESTING_ZIP_INSPECT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace inkbinder::testing {

struct LocalHeaderFields {
  uint64_t offset = 0;  // in the archive
  uint32_t signature = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string name;
  std::string extra;
  uint64_t data_offset = 0;  // first byte after the header
};

struct DataDescriptorFields {
  uint64_t offset = 0;
  uint32_t signature = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  size_t size = 0;  // 16, or 24 with 8-byte sizes
};

// The ZIP64 extended-information field of a central record.
struct Zip64ExtraFields {
  uint16_t data_size = 0;
  std::vector<uint64_t> values;  // the 8-byte values, in stored order
};

struct CentralRecordFields {
  uint64_t offset = 0;
  uint32_t signature = 0;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attrs = 0;
  uint32_t external_attrs = 0;
  uint32_t local_header_offset = 0;
  std::string name;
  std::string extra;
  std::string comment;
  std::optional<Zip64ExtraFields> zip64;
  // The real values: a saturated 32-bit field takes the next ZIP64 value.
  uint64_t real_uncompressed_size = 0;
  uint64_t real_compressed_size = 0;
  uint64_t real_local_header_offset = 0;
};

struct Zip64EndFields {
  uint64_t offset = 0;
  uint32_t signature = 0;
  uint64_t record_size = 0;  // the size of the rest of the record
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint32_t disk = 0;
  uint32_t directory_disk = 0;
  uint64_t disk_entries = 0;
  uint64_t total_entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
};

struct Zip64LocatorFields {
  uint64_t offset = 0;
  uint32_t signature = 0;
  uint32_t end_disk = 0;
  uint64_t end_offset = 0;
  uint32_t total_disks = 0;
};

struct EndFields {
  uint64_t offset = 0;
  uint32_t signature = 0;
  uint16_t disk = 0;
  uint16_t directory_disk = 0;
  uint16_t disk_entries = 0;
  uint16_t total_entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  std::string comment;
};

struct EntryLayout {
  CentralRecordFields central;
  // Absent when the entry lies before the part of the archive inspected.
  std::optional<LocalHeaderFields> local;
  std::optional<DataDescriptorFields> descriptor;
  std::string_view data;  // the stored (compressed) bytes, when present
};

struct ZipLayout {
  std::vector<EntryLayout> entries;  // in central-directory order
  uint64_t directory_offset = 0;
  uint64_t directory_end = 0;  // first byte after the last central record
  std::optional<Zip64EndFields> zip64_end;
  std::optional<Zip64LocatorFields> zip64_locator;
  EndFields end;
  uint64_t archive_size = 0;
};

// Takes apart `bytes`, which hold the archive from offset `base` to its
// end (base 0: the whole archive). Entries whose local header lies before
// `base` get no local header or descriptor. The data descriptor is read
// with 8-byte sizes when the central record's sizes needed ZIP64. The
// entries' data views point into `bytes`, which must outlive them. Fails
// with a text naming the first record that does not parse.
Result<ZipLayout> InspectZip(std::string_view bytes, uint64_t base = 0);

// Inflates a raw Deflate stream; fails unless it ends exactly at the end.
Result<std::string> InflateRaw(std::string_view compressed);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_ZIP_INSPECT_H_
