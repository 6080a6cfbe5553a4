/*
 * Parses an archive from the back: InspectZip finds the end record, lets a ZIP64 end record
 * override its counts and offsets, walks the central directory in stored order, then visits each
 * entry's local header, data and descriptor. Positions are archive offsets throughout, and Cursor
 * turns them into indexes, so a tail of an archive can be inspected like a whole one. Cursor
 * failures are sticky, which lets the parsers read a run of fields and test ok() once at the end.
 * InflateRaw stands apart and decompresses the data views the layout exposes.
 */
#include "testing/zip_inspect.h"

#include <zlib.h>

#include <string>

namespace inkbinder::testing {
namespace {

// The numbers are spelled out here rather than taken from the program's
// own format header, so that a wrong constant there shows up in tests.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kEndSig = 0x06054b50;
// A 32-bit field holding this value says the real one is in the ZIP64 extra field.
constexpr uint64_t kSat32 = 0xFFFFFFFF;

// Reads little-endian fields from `bytes`, which start at archive offset
// `base`; positions are archive offsets.
class Cursor {
 public:
  // Accepts a `pos` outside the bytes, even before `base`; the first read then fails instead.
  Cursor(std::string_view bytes, uint64_t base, uint64_t pos)
      : bytes_(bytes), base_(base), pos_(pos) {}

  // Subtracts only after each comparison has shown it cannot wrap, and never adds `n` to a
  // position, which could overflow. With base 100, 10 bytes and pos 108, Has(2) is true and Has(3)
  // false.
  bool Has(uint64_t n) const {
    return pos_ >= base_ && pos_ - base_ <= bytes_.size() &&
           n <= bytes_.size() - (pos_ - base_);
  }
  uint64_t pos() const { return pos_; }
  bool ok() const { return ok_; }

  // A short read returns 0, stays where it is and clears ok_ for good, so later successful reads
  // cannot hide it.
  uint64_t Int(int n) {
    if (!Has(n)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    // Goes from the last byte to the first, so 50 4b 03 04 in the archive gives 0x04034b50.
    for (int i = n - 1; i >= 0; --i) {
      v = (v << 8) | static_cast<unsigned char>(bytes_[pos_ - base_ + i]);
    }
    pos_ += n;
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(Int(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Int(4)); }
  uint64_t U64() { return Int(8); }
  std::string_view View(uint64_t n) {
    if (!Has(n)) {
      ok_ = false;
      return {};
    }
    std::string_view v = bytes_.substr(pos_ - base_, n);
    pos_ += n;
    return v;
  }
  std::string Str(uint64_t n) { return std::string(View(n)); }

 private:
  std::string_view bytes_;
  uint64_t base_;
  uint64_t pos_;
  bool ok_ = true;
};

std::unexpected<Error> Bad(std::string what, uint64_t offset) {
  return Fail("inspect: " + what + " at offset " + std::to_string(offset));
}

Result<CentralRecordFields> ParseCentral(Cursor& c) {
  CentralRecordFields r;
  r.offset = c.pos();
  r.signature = c.U32();
  // A record cut off inside its signature also ends here, since the failed read yields 0.
  if (r.signature != kCentralSig) return Bad("no central record", r.offset);
  r.version_made_by = c.U16();
  r.version_needed = c.U16();
  r.flags = c.U16();
  r.method = c.U16();
  r.time = c.U16();
  r.date = c.U16();
  r.crc32 = c.U32();
  r.compressed_size = c.U32();
  r.uncompressed_size = c.U32();
  uint16_t name_len = c.U16();
  uint16_t extra_len = c.U16();
  uint16_t comment_len = c.U16();
  r.disk_start = c.U16();
  r.internal_attrs = c.U16();
  r.external_attrs = c.U32();
  r.local_header_offset = c.U32();
  r.name = c.Str(name_len);
  r.extra = c.Str(extra_len);
  r.comment = c.Str(comment_len);
  if (!c.ok()) return Bad("truncated central record", r.offset);

  Cursor e(r.extra, 0, 0);
  // Fewer than 4 bytes left cannot hold an id and a size, so such a tail is ignored.
  while (e.Has(4)) {
    uint16_t id = e.U16();
    uint16_t size = e.U16();
    std::string_view body = e.View(size);
    if (!e.ok()) return Bad("truncated extra field", r.offset);
    // The body has already been consumed, so skipping a foreign field lands on the next one.
    if (id != 0x0001) continue;
    Zip64ExtraFields z;
    z.data_size = size;
    Cursor v(body, 0, 0);
    while (v.Has(8)) z.values.push_back(v.U64());
    r.zip64 = z;
  }
  r.real_uncompressed_size = r.uncompressed_size;
  r.real_compressed_size = r.compressed_size;
  r.real_local_header_offset = r.local_header_offset;
  // ZIP64 values carry no labels: they are matched by order alone. With both uncompressed size and
  // offset saturated but not the compressed size, the first value is the size and the second the
  // offset.
  size_t next = 0;
  auto resolve = [&](uint64_t& field) -> bool {
    if (field != kSat32) return true;
    if (!r.zip64 || next >= r.zip64->values.size()) return false;
    field = r.zip64->values[next++];
    return true;
  };
  // This order must stay uncompressed size, compressed size, offset, because each call may consume
  // the next value.
  if (!resolve(r.real_uncompressed_size) || !resolve(r.real_compressed_size) ||
      !resolve(r.real_local_header_offset)) {
    return Bad("saturated field without ZIP64 value", r.offset);
  }
  return r;
}

Result<LocalHeaderFields> ParseLocal(Cursor& c) {
  LocalHeaderFields h;
  h.offset = c.pos();
  h.signature = c.U32();
  if (h.signature != kLocalSig) return Bad("no local header", h.offset);
  h.version_needed = c.U16();
  h.flags = c.U16();
  h.method = c.U16();
  h.time = c.U16();
  h.date = c.U16();
  h.crc32 = c.U32();
  h.compressed_size = c.U32();
  h.uncompressed_size = c.U32();
  uint16_t name_len = c.U16();
  uint16_t extra_len = c.U16();
  h.name = c.Str(name_len);
  h.extra = c.Str(extra_len);
  if (!c.ok()) return Bad("truncated local header", h.offset);
  h.data_offset = c.pos();
  return h;
}

}  // namespace

Result<ZipLayout> InspectZip(std::string_view bytes, uint64_t base) {
  ZipLayout z;
  z.archive_size = base + bytes.size();
  // The end record, searched backwards in case of a comment.
  if (bytes.size() < 22) return Bad("too short for an end record", base);
  std::optional<uint64_t> end_pos;
  // The length check above keeps the first position at or after `base`; the break below comes
  // before `--p` could pass it.
  for (uint64_t p = z.archive_size - 22;; --p) {
    Cursor probe(bytes, base, p);
    if (probe.U32() == kEndSig) {
      end_pos = p;
      break;
    }
    // The comment length is a 16-bit field, so the record cannot start further back than 22 +
    // 65535 bytes.
    if (p == base || z.archive_size - p > 22 + 0xFFFF) break;
  }
  if (!end_pos) return Bad("no end record", z.archive_size);
  Cursor c(bytes, base, *end_pos);
  z.end.offset = *end_pos;
  z.end.signature = c.U32();
  z.end.disk = c.U16();
  z.end.directory_disk = c.U16();
  z.end.disk_entries = c.U16();
  z.end.total_entries = c.U16();
  z.end.directory_size = c.U32();
  z.end.directory_offset = c.U32();
  z.end.comment = c.Str(c.U16());
  if (!c.ok()) return Bad("truncated end record", *end_pos);

  uint64_t count = z.end.total_entries;
  z.directory_offset = z.end.directory_offset;
  uint64_t directory_size = z.end.directory_size;
  // The locator is 20 bytes (4 + 4 + 8 + 4) directly before the end record. This test keeps all of
  // them in view, so `l` needs no ok() check.
  if (*end_pos >= base + 20) {
    Cursor l(bytes, base, *end_pos - 20);
    if (l.U32() == kZip64LocatorSig) {
      Zip64LocatorFields loc;
      loc.offset = *end_pos - 20;
      loc.signature = kZip64LocatorSig;
      loc.end_disk = l.U32();
      loc.end_offset = l.U64();
      loc.total_disks = l.U32();
      z.zip64_locator = loc;

      Cursor e(bytes, base, loc.end_offset);
      Zip64EndFields end64;
      end64.offset = loc.end_offset;
      end64.signature = e.U32();
      if (end64.signature != kZip64EndSig) {
        return Bad("no ZIP64 end record", loc.end_offset);
      }
      end64.record_size = e.U64();
      end64.version_made_by = e.U16();
      end64.version_needed = e.U16();
      end64.disk = e.U32();
      end64.directory_disk = e.U32();
      end64.disk_entries = e.U64();
      end64.total_entries = e.U64();
      end64.directory_size = e.U64();
      end64.directory_offset = e.U64();
      if (!e.ok()) return Bad("truncated ZIP64 end record", loc.end_offset);
      z.zip64_end = end64;
      // The ZIP64 values win whenever a locator is present, even if the end record's own fields
      // are not saturated.
      count = end64.total_entries;
      z.directory_offset = end64.directory_offset;
      directory_size = end64.directory_size;
    }
  }

  Cursor d(bytes, base, z.directory_offset);
  // Nothing is reserved from `count`; a count larger than the directory stops at the first record
  // that fails to parse.
  for (uint64_t i = 0; i < count; ++i) {
    auto central = ParseCentral(d);
    if (!central) return std::unexpected(central.error());
    EntryLayout entry;
    entry.central = std::move(*central);
    z.entries.push_back(std::move(entry));
  }
  z.directory_end = d.pos();
  if (z.directory_end - z.directory_offset != directory_size) {
    return Bad("directory size disagrees with its records", z.directory_offset);
  }

  for (EntryLayout& entry : z.entries) {
    const CentralRecordFields& cr = entry.central;
    if (cr.real_local_header_offset < base) continue;
    Cursor lc(bytes, base, cr.real_local_header_offset);
    auto local = ParseLocal(lc);
    if (!local) return std::unexpected(local.error());
    entry.local = std::move(*local);
    // Uses the central record's size, because the local one may be zero when a descriptor follows.
    // It also leaves the cursor just past the data.
    entry.data = lc.View(cr.real_compressed_size);
    DataDescriptorFields dd;
    dd.offset = lc.pos();
    // The signature is stored as found, not checked, and flag 0x08 is not consulted; callers
    // compare these fields themselves.
    dd.signature = lc.U32();
    dd.crc32 = lc.U32();
    // One large size widens both: 4 + 4 + 8 + 8 = 24 bytes, otherwise 4 * 4 = 16.
    bool wide = cr.real_compressed_size >= kSat32 ||
                cr.real_uncompressed_size >= kSat32;
    dd.compressed_size = wide ? lc.U64() : lc.U32();
    dd.uncompressed_size = wide ? lc.U64() : lc.U32();
    dd.size = wide ? 24 : 16;
    if (!lc.ok()) return Bad("truncated entry data", entry.local->offset);
    entry.descriptor = dd;
  }
  return z;
}

Result<std::string> InflateRaw(std::string_view compressed) {
  z_stream s{};
  // Negative window bits select raw Deflate without a zlib header or checksum, with a 32 KiB
  // window.
  if (inflateInit2(&s, -15) != Z_OK) return Fail("inflate: init failed");
  std::string out;
  char chunk[64 * 1024];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  s.avail_in = static_cast<uInt>(compressed.size());
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    // Input that stops early makes zlib return Z_BUF_ERROR once it can make no progress, which
    // ends the loop.
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - s.avail_out);
  } while (rc == Z_OK);
  // Leftover input means bytes after the stream's final block, which counts as failure.
  bool clean = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!clean) return Fail("inflate: bad or trailing data");
  return out;
}

}  // namespace inkbinder::testing
