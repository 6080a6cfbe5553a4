/*
 * Checks the archive reader end to end. Fixtures are built as byte strings, some patched at fixed
 * record offsets, then written to disk and opened again through Reader::Open. Entry content is
 * pulled through the stream, through ReadWhole or through both, and compared with the fixture or
 * with an expected error message. Many tests are tables of cases run by one loop, so a new case
 * usually needs only a new row. The patches rely on the layout the builder gives a plain archive:
 * no extra fields and one-byte names where an offset is computed by hand.
 */
#include "zip/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/deflate_bits.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/zip_builder.h"
#include "zip/crc32.h"
#include "zip/format.h"
#include "zip/writer.h"

namespace inkbinder::zip {
namespace {

using testing::BuildZip;
using testing::FixtureEntry;
using testing::Noise;
using testing::UnixDir;
using testing::UnixFile;

// Puts the bytes on disk, since Reader::Open takes a path and not memory.
std::string WriteArchive(const std::string& bytes) {
  const std::string path = testing::MakeTempDir() + "/a.zip";
  testing::WriteFileOrDie(path, bytes);
  return path;
}

// Reads an entry to its end through `chunk`-byte reads; `total` receives the
// number of bytes handed out, also when the read fails.
Result<std::string> ReadEntry(Reader& reader, const Entry& entry,
                              size_t chunk = 4096, size_t* total = nullptr) {
  auto stream = reader.OpenEntry(entry);
  // Opening and reading errors leave by the same return value, so callers compare messages without
  // knowing which stage failed.
  if (!stream) return std::unexpected(stream.error());
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto got = (*stream)->Read(buf.data(), buf.size());
    // Set before the error check, so a failing call still reports what the earlier calls handed
    // out. On success the final zero-byte read sets it to the full size.
    if (total != nullptr) *total = out.size();
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    // An EXPECT, because the ASSERT macros return without a value and this function has one to
    // give.
    EXPECT_LE(*got, chunk);
    out.append(buf, 0, *got);
  }
}

// Overwrites four bytes in place, lowest byte first as ZIP stores them: 0x7FFFFFF0 becomes F0 FF
// FF 7F. The length of the string stays the same, so pos + 4 must not pass its end.
void Put32At(std::string& bytes, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>(v >> (8 * i));
}

// Goes from the highest byte down, shifting as it goes: 2C 01 00 00 gives 0x012C, or 300. Without
// the cast to unsigned char, a byte of 0x80 or more could be sign-extended and spoil the upper
// bits.
uint32_t Get32At(const std::string& bytes, size_t pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[pos + i]);
  }
  return v;
}

// Offsets in an archive built without a comment and without ZIP64.
size_t EndOffset(const std::string& zip) { return zip.size() - kEndSize; }
// The end record keeps the directory's offset 16 bytes in, the same field FindDirectory reads.
size_t CentralOffset(const std::string& zip) {
  return Get32At(zip, EndOffset(zip) + 16);
}

// Mode() looks only at the name, made_by and external_attrs, so the records are filled by hand and
// no archive is needed.
TEST(ZipEntryModeTest, DecodesHostAndAttributes) {
  struct Case {
    const char* what;
    std::string name;
    uint8_t host;
    uint32_t attrs;
    mode_t want;
  };
  // Unix and macOS rows keep st_mode in the upper 16 bits, so 0100644 shifted left by 16 comes
  // back unchanged. FAT-like rows start from 0666 or 0777 and lose the write bits when read-only:
  // 0666 without 0222 is 0444. A trailing slash replaces just the file type, after the permissions
  // are chosen, which is why a FAT file named "d/" ends as a directory with 0666. Unknown hosts
  // get a type and no permissions.
  const Case cases[] = {
      {"unix file", "f", kHostUnix, 0100644u << 16, S_IFREG | 0644},
      {"unix setuid", "f", kHostUnix, 0104755u << 16, S_IFREG | 04755},
      {"unix setgid sticky", "f", kHostUnix, 0103750u << 16, S_IFREG | 03750},
      {"unix zero mode", "f", kHostUnix, 0100000u << 16, S_IFREG},
      {"unix symlink", "l", kHostUnix, 0120777u << 16, S_IFLNK | 0777},
      {"unix dir by type", "d", kHostUnix, 040700u << 16, S_IFDIR | 0700},
      {"unix dir by name", "d/", kHostUnix, 040755u << 16, S_IFDIR | 0755},
      {"unix bits only", "f", kHostUnix, 0600u << 16, S_IFREG | 0600},
      {"unix file named as dir", "d/", kHostUnix, 0100644u << 16,
       S_IFDIR | 0644},
      {"macos file", "f", kHostMacOs, 0100640u << 16, S_IFREG | 0640},
      {"fat file", "f", kHostFat, 0x20, S_IFREG | 0666},
      {"fat read-only file", "f", kHostFat, 0x21, S_IFREG | 0444},
      {"fat dir", "d", kHostFat, 0x10, S_IFDIR | 0777},
      {"fat read-only dir", "d/", kHostFat, 0x11, S_IFDIR | 0555},
      {"ntfs read-only file", "f", kHostNtfs, 0x01, S_IFREG | 0444},
      {"vfat dir", "d/", kHostVfat, 0x10, S_IFDIR | 0777},
      {"fat file named as dir", "d/", kHostFat, 0x00, S_IFDIR | 0666},
      {"other host", "f", 10, 0100644u << 16, S_IFREG},
      {"other host dir by name", "d/", 1, 0x10, S_IFDIR},
  };
  for (const Case& c : cases) {
    Entry e;
    // The record only points at the name; the case it belongs to outlives the record.
    e.set_name(c.name);
    // The host goes in the high byte. Mode() shifts the low byte away, so the version there has no
    // effect on the result.
    e.made_by = static_cast<uint16_t>((c.host << 8) | kVersion20);
    e.external_attrs = c.attrs;
    EXPECT_EQ(e.Mode(), c.want) << c.what << ": got 0" << std::oct << e.Mode();
    EXPECT_EQ(e.IsDir(), S_ISDIR(c.want)) << c.what;
  }
}

// Runs one fixture through four archive layouts and reads every file in it at two chunk sizes;
// names, attributes, sizes, methods and content must come out the same each time.
TEST(ZipReaderTest, ReadsEntriesInDirectoryOrder) {
  const std::string big = Noise(600 * 1024);
  FixtureEntry stored = UnixFile("b/stored.bin", big, 0600);
  stored.deflate = false;
  FixtureEntry described = UnixFile("described.txt", "with a descriptor");
  // The local header of such an entry may hold zero sizes, so the reader has to rely on those in
  // the central directory.
  described.data_descriptor = true;
  FixtureEntry fat = UnixFile("FAT.TXT", "dos");
  fat.host = kHostFat;
  fat.external_attrs = 0x21;
  const std::vector<FixtureEntry> fixture = {
      UnixDir("b/"),
      UnixFile("b/text.txt", std::string(300000, 'a') + "tail", 0755),
      stored,
      UnixFile("empty", ""),
      described,
      fat,
      UnixFile("noise", big),
  };
  struct Variant {
    bool zip64;
    std::string comment;
  };
  // The largest comment puts the end record at the very first position of the tail that
  // FindDirectory loads, the last one its backward scan tries. The comment "PK comment" begins
  // with the first two bytes of a record signature and must not be taken for one.
  for (const Variant& v : {Variant{false, ""}, Variant{true, ""},
                           Variant{false, std::string(kMaxCommentSize, 'c')},
                           Variant{true, "PK comment"}}) {
    SCOPED_TRACE(::testing::Message()
                 << "zip64=" << v.zip64 << " comment=" << v.comment.size());
    const std::string path =
        WriteArchive(BuildZip(fixture, v.zip64, v.comment));
    auto reader = Reader::Open(path);
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_EQ(reader->entries().size(), fixture.size());
    for (size_t i = 0; i < fixture.size(); ++i) {
      const Entry& e = reader->entries()[i];
      const FixtureEntry& want = fixture[i];
      EXPECT_EQ(e.name(), want.name);
      EXPECT_EQ(e.made_by >> 8, want.host);
      EXPECT_EQ(e.external_attrs, want.external_attrs);
      EXPECT_EQ(e.uncompressed_size, want.data.size());
      EXPECT_EQ(e.method, want.deflate ? kMethodDeflate : kMethodStore);
      if (e.IsDir()) continue;
      // At 1000 bytes the 614400-byte entries need at least 615 reads; the 1 MiB buffer is larger
      // than any entry here.
      for (size_t chunk : {size_t{1000}, size_t{1} << 20}) {
        auto data = ReadEntry(*reader, e, chunk);
        ASSERT_TRUE(data) << e.name() << ": " << data.error().message;
        // Compared inside EXPECT_TRUE, so that a mismatch does not print hundreds of kilobytes.
        EXPECT_TRUE(*data == want.data) << e.name() << " chunk " << chunk;
      }
    }
  }
}

TEST(ZipReaderTest, OpenFailures) {
  // The cases hold this by reference and patch their own copies, so damage from one case does not
  // reach the next.
  const std::string good =
      BuildZip({UnixFile("a", "aaaa"), UnixFile("b", "b")});
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
  };
  // Each row gets past the checks before the one it is aimed at. An empty or four-byte file is
  // below kEndSize; plain text is long enough but has no signature. With kMaxCommentSize + 1 bytes
  // appended, the end record starts one byte before the tail that is scanned. With its last byte
  // cut off, the record starts one byte after the last position where a whole one could fit.
  const Case cases[] = {
      {"empty file", [] { return std::string(); }},
      {"shorter than an end record", [] { return std::string("PK\5\6", 4); }},
      {"plain text", [] { return std::string(1000, 'x'); }},
      {"end record beyond comment reach",
       [&] { return good + std::string(kMaxCommentSize + 1, 'x'); }},
      {"end record cut off", [&] { return good.substr(0, good.size() - 1); }},
      {"comment longer than the file",
       [&] {
         // The signature is still found, but its offset plus kEndSize plus 5 passes the end of the
         // tail by 5 bytes, so the scan goes on and finds nothing.
         std::string z = good;
         z[EndOffset(z) + 20] = 5;  // comment length 5, nothing follows
         return z;
       }},
      {"more entries than the directory holds",
       [&] {
         std::string z = good;
         // Two records with one-byte names take 2 * 47 = 94 bytes. 94 / 46 allows two records, so
         // claiming three is refused before any of them is read.
         const uint32_t size = Get32At(z, EndOffset(z) + 12);
         const uint16_t count =
             static_cast<uint16_t>(size / kCentralHeaderSize + 1);
         // Sets the low bytes of both entry counts; FindDirectory uses the one at offset 10. The
         // value fits one byte, so the high bytes stay zero.
         z[EndOffset(z) + 8] = z[EndOffset(z) + 10] = static_cast<char>(count);
         return z;
       }},
      {"three entries claimed, two present",
       [] {
         // Long names leave room for a third record in the size.
         std::string z = BuildZip({UnixFile(std::string(60, 'a'), "a"),
                                   UnixFile(std::string(60, 'b'), "b")});
         // Two records of 46 + 60 bytes make 212, and 212 / 46 is 4, so a count of three passes
         // the size check. The failure comes later, when RangeReader is asked for a third header
         // at the end of the range.
         z[EndOffset(z) + 8] = z[EndOffset(z) + 10] = 3;
         return z;
       }},
      {"directory shorter than its records",
       [&] {
         std::string z = good;
         // With 93 bytes instead of 94 there is still room for two fixed headers, so the count
         // passes. The second record's name is the byte that falls outside, and RangeReader
         // refuses to read it.
         Put32At(z, EndOffset(z) + 12, Get32At(z, EndOffset(z) + 12) - 1);
         return z;
       }},
      {"directory offset beyond the file",
       [&] {
         std::string z = good;
         // Far beyond the file, yet below the saturated value 0xFFFFFFFF, so the lookup does not
         // turn to ZIP64 and the plain bounds check has to catch it.
         Put32At(z, EndOffset(z) + 16, 0x7FFFFFF0);
         return z;
       }},
      {"directory overlapping the end record",
       [&] {
         std::string z = good;
         // The size is unchanged, so the directory would now end one byte inside the end record,
         // past the limit.
         Put32At(z, EndOffset(z) + 16, CentralOffset(z) + 1);
         return z;
       }},
      {"bad central signature",
       [&] {
         std::string z = good;
         // The directory's bounds are still right, so this gets as far as the signature check of
         // the first record.
         z[CentralOffset(z)] = 'X';
         return z;
       }},
      {"ZIP64 end record damaged",
       [] {
         std::string z = BuildZip({UnixFile("a", "a")}, true);
         const size_t pos = z.find(std::string("PK\6\6", 4));
         // The locator is intact and still leads here. The reader must fail on the signature and
         // not fall back to the saturated fields of the ordinary end record.
         z[pos] = 'X';
         return z;
       }},
      {"ZIP64 locator pointing past itself",
       [] {
         std::string z = BuildZip({UnixFile("a", "a")}, true);
         const size_t pos = z.find(std::string("PK\6\7", 4));
         // The locator's offset field now names the locator itself. The distance between the two
         // is 0, less than kZip64EndSize, so no ZIP64 end record can lie in front of it.
         Put32At(z, pos + 8, static_cast<uint32_t>(pos));
         return z;
       }},
      {"ZIP64 fields without their extra",
       [&] {
         std::string z = good;
         // A saturated offset asks for a ZIP64 extra field. This record has none, so
         // ApplyZip64Extra still needs the offset when it is done and fails.
         Put32At(z, CentralOffset(z) + 42, kMax32);  // local header offset
         return z;
       }},
  };
  for (const Case& c : cases) {
    auto reader = Reader::Open(WriteArchive(c.bytes()));
    ASSERT_FALSE(reader) << c.what;
    EXPECT_EQ(reader.error().message, kErrFormat) << c.what;
  }

  // Failures of the file itself keep the system's reason and the path, unlike the damaged archives
  // above, which share one message.
  auto missing = Reader::Open("/nonexistent/x.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open /nonexistent/x.zip: no such file or directory");
  // A directory can be opened read-only, so this error comes from the type check after fstat and
  // not from opening.
  const std::string dir = testing::MakeTempDir();
  auto directory = Reader::Open(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + dir + ": is a directory");
}

// Zero records in zero bytes satisfy the directory's bounds, and the loop over records does not
// run. The comment keeps the end record away from the last bytes of the file.
TEST(ZipReaderTest, EmptyArchiveHasNoEntries) {
  for (bool zip64 : {false, true}) {
    auto reader = Reader::Open(WriteArchive(BuildZip({}, zip64, "note")));
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_TRUE(reader->entries().empty());
  }
}

// Each case is a one-entry archive whose entry fails when opened or read.
TEST(ZipReaderTest, EntryFailures) {
  const std::string text =
      "All the world's a stage, and all the men and "
      "women merely players. All the world's a stage.";
  auto file = [&](bool deflate) {
    FixtureEntry e = UnixFile("f", text);
    e.deflate = deflate;
    return e;
  };
  struct Case {
    const char* what;
    FixtureEntry entry;
    // Null when the fixture entry already carries the fault.
    std::function<void(std::string&)> damage;  // applied to the archive
    bool at_open;                              // OpenEntry itself fails
    std::string want;
  };
  // Takes the entry by value and returns the changed copy, so a row can state its one difference
  // in place.
  auto with = [](FixtureEntry e, auto change) {
    change(e);
    return e;
  };
  const std::string deflated = [&] {
    // The builder's own deflate output for `text`, to cut short.
    std::string z = BuildZip({file(true)});
    // Offset 18 of the local header is the compressed size. The data starts after the fixed header
    // and the one-byte name "f".
    const size_t size = Get32At(z, 18);
    return z.substr(kLocalHeaderSize + 1, size);
  }();
  // The recorded size decides which error comes out. One byte too many and the data ends first:
  // "unexpected EOF". One byte too few and data is left over: a format error. Only a matching
  // length gets as far as the checksum. Faults in the method, the encryption flag or the local
  // header already show in OpenEntry, before any data is read.
  const Case cases[] = {
      {"bad CRC, deflated",
       with(file(true), [](FixtureEntry& e) { e.crc32 = 1234; }), nullptr,
       false, kErrChecksum},
      {"bad CRC, stored",
       with(file(false), [](FixtureEntry& e) { e.crc32 = 1234; }), nullptr,
       false, kErrChecksum},
      {"bad CRC behind a data descriptor",
       with(file(true),
            [](FixtureEntry& e) {
              e.data_descriptor = true;
              e.crc32 = 99;
            }),
       nullptr, false, kErrChecksum},
      {"method 12", with(file(true), [](FixtureEntry& e) { e.method = 12; }),
       nullptr, true, kErrAlgorithm},
      {"method 99", with(file(true), [](FixtureEntry& e) { e.method = 99; }),
       nullptr, true, kErrAlgorithm},
      {"encrypted",
       with(file(false), [](FixtureEntry& e) { e.flags = kFlagEncrypted; }),
       nullptr, true, kErrAlgorithm},
      {"stored data shorter than recorded",
       with(file(false),
            [&](FixtureEntry& e) {
              e.uncompressed_size = static_cast<uint32_t>(text.size() + 1);
            }),
       nullptr, false, "unexpected EOF"},
      {"deflated data recorded larger than it is",
       with(file(true),
            [&](FixtureEntry& e) {
              e.uncompressed_size = static_cast<uint32_t>(text.size() + 1);
            }),
       nullptr, false, "unexpected EOF"},
      {"deflate stream cut short",
       with(file(true),
            [&](FixtureEntry& e) {
              // Half of a good stream: the input runs out before the final block ends.
              e.raw_data = deflated.substr(0, deflated.size() / 2);
            }),
       nullptr, false, "unexpected EOF"},
      {"stored data longer than recorded",
       with(file(false),
            [&](FixtureEntry& e) {
              e.uncompressed_size = static_cast<uint32_t>(text.size() - 1);
            }),
       nullptr, false, kErrFormat},
      {"deflated data longer than recorded",
       with(file(true),
            [&](FixtureEntry& e) {
              e.uncompressed_size = static_cast<uint32_t>(text.size() - 1);
            }),
       nullptr, false, kErrFormat},
      {"data running past the end of the file",
       with(file(true), [](FixtureEntry& e) { e.compressed_size = 1 << 20; }),
       nullptr, true, kErrFormat},
      {"damaged local header", file(true), [](std::string& z) { z[0] = 'X'; },
       true, kErrFormat},
      {"local header beyond the file", file(true),
       [](std::string& z) {
         // An offset equal to the file size leaves 0 bytes for the local header. Reader::Open does
         // not look there, so only opening the entry fails.
         Put32At(z, CentralOffset(z) + 42, static_cast<uint32_t>(z.size()));
       },
       true, kErrFormat},
      {"local name length past the file", file(true),
       [](std::string& z) { z[kLocalNameLengthOffset + 1] = '\xff'; }, true,
       kErrFormat},
      // A final block of the reserved type 3: found in the first byte.
      {"reserved block type",
       with(file(true), [](FixtureEntry& e) { e.raw_data = "\x07\x00\x00"; }),
       nullptr, false, "flate: corrupt input before offset 1"},
      // A stored block whose length and its complement disagree.
      {"stored block lengths",
       with(file(true),
            [](FixtureEntry& e) {
              // A final stored block of length 5 whose complement is 0 instead of 0xFFFA. Block
              // header and lengths take 1 + 2 + 2 bytes, hence offset 5. The explicit length 10
              // keeps the zero bytes from ending the string early.
              e.raw_data = std::string("\x01\x05\x00\x00\x00hello", 10);
            }),
       nullptr, false, "flate: corrupt input before offset 5"},
      // A good stored block "abc" (8 bytes), then a reserved block type.
      {"damage after good data",
       with(UnixFile("f", "abc"),
            [](FixtureEntry& e) {
              // The good block takes 1 + 4 + 3 = 8 bytes, so the bad type is in the ninth. The
              // literal is split after the fifth byte because a, b and c are hex digits and would
              // be read as part of the escape before them.
              e.raw_data = std::string(
                  "\x00\x03\x00\xfc\xff"
                  "abc\x07",
                  9);
            }),
       nullptr, false, "flate: corrupt input before offset 9"},
  };
  for (const Case& c : cases) {
    std::string bytes = BuildZip({c.entry});
    if (c.damage) c.damage(bytes);
    auto reader = Reader::Open(WriteArchive(bytes));
    // The faults lie in the entry, not in the directory, so opening the archive must still
    // succeed.
    ASSERT_TRUE(reader) << c.what << ": " << reader.error().message;
    ASSERT_EQ(reader->entries().size(), 1u);
    const Entry& e = reader->entries()[0];
    EXPECT_EQ(reader->OpenEntry(e).has_value(), !c.at_open) << c.what;
    // Seven bytes split the text over many reads, 4096 take it in one; the message must not depend
    // on that.
    for (size_t chunk : {size_t{7}, size_t{4096}}) {
      auto data = ReadEntry(*reader, e, chunk);
      ASSERT_FALSE(data) << c.what;
      EXPECT_EQ(data.error().message, c.want) << c.what << " chunk " << chunk;
    }
    // Reading whole finds the same error as the stream, for an entry it
    // takes.
    if (Reader::FitsWhole(e, 1 << 20)) {
      std::string scratch, out;
      auto whole = reader->ReadWhole(e, scratch, out);
      ASSERT_FALSE(whole) << c.what;
      EXPECT_EQ(whole.error().message, c.want) << c.what;
    } else {
      // What FitsWhole turns away must be an entry that OpenEntry refuses as well; otherwise a
      // fault would go untested by whole reading.
      EXPECT_TRUE(c.at_open) << c.what;
    }
  }
}

// Whole reads give exactly what streaming gives, for entries within the
// limit; larger ones are left to the stream.
TEST(ZipReaderTest, ReadWholeAgreesWithStreaming) {
  auto with = [](FixtureEntry e, auto change) {
    change(e);
    return e;
  };
  const std::string noise = Noise(300000);
  const std::string text(200000, 't');
  const std::vector<FixtureEntry> entries = {
      UnixFile("empty", ""),
      with(UnixFile("empty-stored", ""),
           [](FixtureEntry& e) { e.deflate = false; }),
      UnixFile("noise", noise),
      with(UnixFile("noise-stored", noise),
           [](FixtureEntry& e) { e.deflate = false; }),
      UnixFile("text", text),
      with(UnixFile("descriptor", text),
           [](FixtureEntry& e) { e.data_descriptor = true; }),
      UnixDir("dir/"),
      // Larger than the buffers so far, but by less than they grow by.
      UnixFile("more noise", Noise(350000)),
      with(UnixFile("more noise stored", Noise(400000)),
           [](FixtureEntry& e) { e.deflate = false; }),
  };
  auto reader = Reader::Open(WriteArchive(BuildZip(entries)));
  ASSERT_TRUE(reader);
  // Shared by all entries, so each whole read works on buffers the previous one left behind,
  // sometimes longer and sometimes shorter than it needs.
  std::string scratch, out;
  for (const Entry& e : reader->entries()) {
    auto stream = reader->OpenEntry(e);
    ASSERT_TRUE(stream) << e.name();
    std::string streamed;
    char buf[4096];
    for (;;) {
      auto got = (*stream)->Read(buf, sizeof buf);
      ASSERT_TRUE(got) << e.name() << ": " << got.error().message;
      if (*got == 0) break;
      streamed.append(buf, *got);
    }
    const size_t size = streamed.size();
    struct Limit {
      size_t limit;
      bool whole;
    };
    // The limit is inclusive: for 300000 bytes, 300000 and 300001 are accepted, 299999 and 0 are
    // not. An empty entry fits even a limit of 0, and its third row uses 0 because size - 1 would
    // wrap around.
    const Limit limits[] = {{size, true},
                            {size + 1, true},
                            {size > 0 ? size - 1 : 0, size == 0},
                            {0, size == 0}};
    for (const Limit& l : limits) {
      EXPECT_EQ(Reader::FitsWhole(e, l.limit), l.whole)
          << e.name() << " limit " << l.limit;
    }
    // Old content must be replaced, also by an empty entry, which has to leave the string empty.
    out = "left over";
    auto whole = reader->ReadWhole(e, scratch, out);
    ASSERT_TRUE(whole) << e.name() << ": " << whole.error().message;
    EXPECT_TRUE(out == streamed) << e.name();
    // Both ways must agree on the place, lengths and checksums of the stream, or both report none.
    EXPECT_EQ(*whole, (*stream)->Verified()) << e.name();
    EXPECT_EQ(whole->has_value(), e.method == kMethodDeflate) << e.name();
  }
}

// Streams that libdeflate decodes and zlib refuses are refused by both
// ways of reading, with zlib's error, whatever their recorded CRC-32 says.
TEST(ZipReaderTest, RefusesWhatZlibRefuses) {
  for (const testing::LenientStream& s : testing::LenientStreams()) {
    SCOPED_TRACE(s.what);
    // The fixture really is one that libdeflate takes.
    ASSERT_TRUE(s.libdeflate_accepts);
    FixtureEntry e = UnixFile("page.jpg", s.content);
    // Replaces the compressed bytes only; the size and content on record stay those of s.content,
    // which leaves the stream as the one fault.
    e.raw_data = s.stream;
    auto reader = Reader::Open(WriteArchive(BuildZip({e})));
    ASSERT_TRUE(reader);
    const Entry& entry = reader->entries()[0];
    auto streamed = ReadEntry(*reader, entry);
    ASSERT_FALSE(streamed);
    // The offset differs from stream to stream, so only the beginning is fixed here. The
    // comparison below then holds the whole read to the same offset.
    EXPECT_TRUE(streamed.error().message.starts_with(
        "flate: corrupt input before offset "))
        << streamed.error().message;
    ASSERT_TRUE(Reader::FitsWhole(entry, 1 << 20));
    std::string scratch, out;
    auto whole = reader->ReadWhole(entry, scratch, out);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message, streamed.error().message);
  }
}

// A Deflate entry's stream is verified, with its place in the archive, only
// when decoding it ends exactly at the end of the entry's data.
TEST(ZipReaderTest, VerifiedStreamEndsWithTheEntrysData) {
  const std::string text(5000, 'v');
  auto with = [](FixtureEntry e, auto change) {
    change(e);
    return e;
  };
  const std::string deflated = [&] {
    std::string z = BuildZip({UnixFile("f", text)});
    // Offset 18 gives the compressed size, and the data follows the fixed header and the one-byte
    // name.
    return z.substr(kLocalHeaderSize + 1, Get32At(z, 18));
  }();
  struct Case {
    const char* what;
    FixtureEntry entry;
    bool verified;
  };
  // The stray bytes count as part of the entry's compressed data. Its content still decodes with
  // the right size and checksum, so reading succeeds, but the stream ends five bytes early and
  // must not be reported as verified.
  const Case cases[] = {
      {"deflated", UnixFile("f", text), true},
      {"behind a data descriptor",
       with(UnixFile("f", text),
            [](FixtureEntry& e) { e.data_descriptor = true; }),
       true},
      {"stray bytes after the stream",
       with(UnixFile("f", text),
            [&](FixtureEntry& e) { e.raw_data = deflated + "stray"; }),
       false},
      {"stored",
       with(UnixFile("f", text), [](FixtureEntry& e) { e.deflate = false; }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Another entry in front moves the tested one away from the start of the file, so a stream
    // offset counted from the entry instead of the archive would be noticed.
    const std::string bytes = BuildZip({UnixFile("first", "x"), c.entry});
    auto reader = Reader::Open(WriteArchive(bytes));
    ASSERT_TRUE(reader);
    const Entry& e = reader->entries()[1];
    auto stream = reader->OpenEntry(e);
    ASSERT_TRUE(stream);
    EXPECT_EQ((*stream)->Verified(), std::nullopt);  // not before the end
    char buf[1000];
    std::string got;
    for (;;) {
      auto n = (*stream)->Read(buf, sizeof buf);
      ASSERT_TRUE(n) << n.error().message;
      // Verified() has an answer only after this zero-byte read, so the loop must not stop as soon
      // as all the text has arrived.
      if (*n == 0) break;
      got.append(buf, *n);
    }
    ASSERT_EQ(got, text);
    std::string scratch, out;
    auto whole = reader->ReadWhole(e, scratch, out);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (*stream)->Verified());
    if (!c.verified) {
      EXPECT_EQ(*whole, std::nullopt);
      continue;
    }
    ASSERT_TRUE(whole->has_value());
    // The first star opens the Result, the second the optional inside it.
    const VerifiedStream& v = **whole;
    EXPECT_EQ(v.length, e.compressed_size);
    EXPECT_EQ(v.size, text.size());
    EXPECT_EQ(v.crc32, e.crc32);
    // The bytes it names are the entry's data: the local header's end.
    const size_t local = e.local_header_offset;
    // The builder adds no extra field here, so header and name are all that precede the data.
    EXPECT_EQ(v.offset, local + kLocalHeaderSize + e.name().size());
    EXPECT_EQ(bytes.substr(v.offset, v.length), deflated);
    // With the checksum of those bytes, on both ways of reading.
    EXPECT_EQ(v.stream_crc32, Crc32(0, deflated.data(), deflated.size()));
  }
}

// A damaged entry hands out everything it decoded before reporting the
// error, whatever the read size, and then keeps reporting it.
TEST(ZipReaderTest, DataComesBeforeTheErrorWhichSticks) {
  const std::string text = Noise(10000);
  auto with = [&](bool deflate, auto change) {
    FixtureEntry e = UnixFile("f", text);
    e.deflate = deflate;
    change(e);
    return e;
  };
  const struct {
    const char* what;
    FixtureEntry entry;
    std::string want;
  } cases[] = {
      {"bad CRC, deflated", with(true, [](FixtureEntry& e) { e.crc32 = 1; }),
       kErrChecksum},
      {"bad CRC, stored", with(false, [](FixtureEntry& e) { e.crc32 = 1; }),
       kErrChecksum},
      {"recorded size too large",
       with(true,
            [&](FixtureEntry& e) {
              // Claims 10001 bytes where the stream holds 10000: every byte is good and only the
              // end is wrong.
              e.uncompressed_size = static_cast<uint32_t>(text.size() + 1);
            }),
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto reader = Reader::Open(WriteArchive(BuildZip({c.entry})));
    ASSERT_TRUE(reader) << c.what;
    for (size_t chunk : {size_t{7}, size_t{4096}, size_t{1 << 20}}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", chunk " << chunk);
      size_t total = 0;
      auto data = ReadEntry(*reader, reader->entries()[0], chunk, &total);
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().message, c.want);
      // All 10000 bytes must arrive before the error, also at 7 bytes a read, where that takes at
      // least 1429 successful calls.
      EXPECT_EQ(total, text.size());
    }
    auto stream = reader->OpenEntry(reader->entries()[0]);
    ASSERT_TRUE(stream);
    // Room for more than the whole entry, so the size of the buffer does not limit the first read.
    std::string buf(text.size() + 100, '\0');
    auto first = (*stream)->Read(buf.data(), buf.size());
    ASSERT_TRUE(first) << c.what;
    EXPECT_EQ(buf.substr(0, *first), text.substr(0, *first)) << c.what;
    // The very next call has to fail, so the first read must have drained the entry. The second
    // round shows that the error is kept.
    for (int again = 0; again < 2; ++again) {
      auto next = (*stream)->Read(buf.data(), buf.size());
      ASSERT_FALSE(next) << c.what;
      EXPECT_EQ(next.error().message, c.want) << c.what;
    }
  }
}

// A small recorded size over a stream that inflates to far more must stop
// at the recorded size instead of producing everything.
TEST(ZipReaderTest, StopsAtRecordedSize) {
  const std::string zeros(16 << 20, '\0');
  FixtureEntry bomb = UnixFile("bomb", zeros);
  // The stream holds 16777216 zero bytes, the record admits 1000.
  bomb.uncompressed_size = 1000;
  for (bool zip64 : {false, true}) {
    auto reader = Reader::Open(WriteArchive(BuildZip({bomb}, zip64)));
    ASSERT_TRUE(reader);
    size_t total = 0;
    auto data = ReadEntry(*reader, reader->entries()[0], 1 << 20, &total);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message, kErrFormat);
    // Exactly the recorded size is handed out although each read offers 1 MiB. The error is the
    // format error for data left over, not a checksum error.
    EXPECT_EQ(total, 1000u);
  }
}

// Inputs that are not regular files end in an error at once: a FIFO
// without a writer must not make the program wait forever.
TEST(ZipReaderTest, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string dir = testing::MakeTempDir();
  const std::string fifo = dir + "/book.epub";
  // Nothing opens the other end, so a blocking open would hang the test here. Opened without
  // blocking, the FIFO has size 0 and is refused as too short for an end record.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto from_fifo = Reader::Open(fifo);
  ASSERT_FALSE(from_fifo.has_value());
  EXPECT_EQ(from_fifo.error().message, "zip: not a valid zip file");
  auto from_dir = Reader::Open(dir);
  ASSERT_FALSE(from_dir.has_value());
  EXPECT_EQ(from_dir.error().message, "read " + dir + ": is a directory");
}

// A record that points at another entry's local header, or data that runs
// into the next entry, means one stretch of the archive unpacks more than
// once: refused, whatever the order of the central directory. Entries that
// merely touch, data descriptors, directory records and ZIP64 fields are
// not overlaps.
TEST(ZipReaderTest, RefusesOverlappingEntries) {
  const std::string data = Noise(5000);
  // The second argument is the index, in the case's own list, of the entry whose local header is
  // reused; it may come later in the list.
  auto sharing = [&](std::string name, size_t of) {
    FixtureEntry e = UnixFile(std::move(name), data);
    e.shares_local_header_of = of;
    return e;
  };
  // Changes only the compressed size on record. With 1 added, the entry claims 5001 bytes and its
  // last one is the first byte of the next header; with 0 it ends exactly where that header
  // begins.
  auto stored = [&](std::string name, int64_t extra_size) {
    FixtureEntry e = UnixFile(std::move(name), data);
    e.deflate = false;
    e.compressed_size = static_cast<uint32_t>(data.size() + extra_size);
    return e;
  };
  FixtureEntry described = UnixFile("described", data);
  described.data_descriptor = true;
  // A directory's data is not read, so a directory record on a file's header does not unpack
  // anything twice and is allowed.
  FixtureEntry shared_dir = UnixDir("d/");
  shared_dir.shares_local_header_of = 0;
  struct Case {
    const char* what;
    bool overlap;
    std::vector<FixtureEntry> entries;
    bool zip64 = false;
  };
  const Case cases[] = {
      {"two records, one local header",
       true,
       {UnixFile("a", data), sharing("b", 0)}},
      {"six records, one local header",
       true,
       {UnixFile("a", data), sharing("b", 0), sharing("c", 0), sharing("d", 0),
        sharing("e", 0), sharing("f", 0)}},
      {"the sharing record listed first",
       true,
       {UnixFile("x", "x"), sharing("b", 2), UnixFile("a", data)}},
      {"shared in ZIP64 records",
       true,
       {UnixFile("a", data), sharing("b", 0)},
       true},
      {"data running into the next header",
       true,
       {stored("a", 1), UnixFile("b", data)}},
      {"data ending at the next header",
       false,
       {stored("a", 0), UnixFile("b", data)}},
      {"data descriptors", false, {described, described, UnixFile("a", data)}},
      {"a directory record on a file's header",
       false,
       {UnixFile("a", data), shared_dir}},
      {"ZIP64", false, {UnixFile("a", data), UnixFile("b", "")}, true},
      {"no entries", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reader = Reader::Open(WriteArchive(BuildZip(c.entries, c.zip64)));
    // Opening does not compare entries with one another, so overlapping ones still open; only
    // CheckOverlaps refuses them.
    ASSERT_TRUE(reader) << reader.error().message;
    auto apart = reader->CheckOverlaps();
    ASSERT_EQ(apart.has_value(), !c.overlap);
    if (c.overlap) {
      EXPECT_EQ(apart.error().message, kErrOverlap);
    }
  }
}

// An entry whose local header is damaged is not judged here: reading it
// fails on its own turn, after the entries before it.
TEST(ZipReaderTest, OverlapCheckLeavesDamagedHeadersToReading) {
  std::string bytes = BuildZip({UnixFile("a", "aaaa"), UnixFile("b", "bb")});
  // The central record of "b" points past the end of the file.
  const size_t b_record =
      CentralOffset(bytes) + kCentralHeaderSize + 1;  // after "a"'s record
  // With the offset equal to the file size there is no room for a local header, so the entry has
  // no known place to compare with that of "a".
  Put32At(bytes, b_record + 42, static_cast<uint32_t>(bytes.size()));
  auto reader = Reader::Open(WriteArchive(bytes));
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_TRUE(reader->CheckOverlaps());
  // An error turns into "?" and fails the comparison, where dereferencing the failed result would
  // be undefined.
  EXPECT_EQ(ReadEntry(*reader, reader->entries()[0]).value_or("?"), "aaaa");
  auto b = ReadEntry(*reader, reader->entries()[1]);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, kErrFormat);
}

// Archives as common tools write them, with and without data descriptors,
// never count as overlapping.
TEST(ZipReaderTest, ArchivesOfCommonToolsDoNotOverlap) {
  const std::string dir = testing::MakeTempDir();
  const std::string src = dir + "/src";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/OEBPS").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/empty").c_str(), 0755), 0);
  testing::WriteFileOrDie(src + "/mimetype", "application/epub+zip");
  testing::WriteFileOrDie(src + "/OEBPS/noise.jpg", Noise(300000));
  testing::WriteFileOrDie(src + "/OEBPS/text.xhtml", std::string(90000, 't'));
  testing::WriteFileOrDie(src + "/OEBPS/nothing", "");
  // The path becomes part of a shell command, so it has to be quoted.
  const std::string q = testing::ShellQuote(dir);
  const std::string py = testing::Python();
  // Writes either to a named file or to standard output. A pipe cannot seek back to fill in a
  // local header, so zipfile then puts sizes and checksum in data descriptors.
  const std::string py_zip =
      "import os, sys, zipfile\n"
      "out = open(sys.argv[1], 'wb') if sys.argv[2] == 'file' else "
      "sys.stdout.buffer\n"
      "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for root, dirs, files in sorted(os.walk('.')):\n"
      "    for d in dirs: z.write(os.path.join(root, d))\n"
      "    for f in files: z.write(os.path.join(root, f))\n";
  testing::WriteFileOrDie(dir + "/mkzip.py", py_zip);
  const struct {
    const char* tool;
    std::string command;  // run in src/, writes ../NAME.zip
  } tools[] = {
      {"zip", "zip -qrX ../zip.zip ."},
      {"zip to a pipe", "zip -qrX - . | cat > ../zip-pipe.zip"},
      {"zip, descriptors forced", "zip -qrX -fd ../zip-fd.zip ."},
      {"7z", "7zz a -tzip -bd -bso0 ../7z.zip ."},
      {"bsdtar", "bsdtar --format zip -cf ../bsdtar.zip ."},
      {"python", py + " ../mkzip.py ../python.zip file"},
      {"python to a pipe",
       py + " ../mkzip.py - pipe | cat > ../python-pipe.zip"},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.tool);
    std::string output;
    // Each command runs inside src/, so "../" puts its archive directly into dir, where the loop
    // below looks for it.
    ASSERT_EQ(testing::RunShell("cd " + q + "/src && " + t.command + " 2>&1",
                                &output),
              0)
        << output;
  }
  {
    // The block destroys the writer and its file before the archives are opened for reading.
    auto out = File::Open(dir + "/writer.zip", O_WRONLY | O_CREAT, 0644);
    ASSERT_TRUE(out);
    Writer writer(&*out);
    for (const char* name : {"mimetype", "OEBPS/noise.jpg", "OEBPS/nothing"}) {
      const std::string content = testing::ReadFileOrEmpty(src + "/" + name);
      ASSERT_TRUE(writer.CreateEntry(name));
      ASSERT_TRUE(writer.Write(content.data(), content.size()));
    }
    ASSERT_TRUE(writer.Finish());
  }
  size_t archives = 0;
  for (const std::string& name : testing::ListDir(dir)) {
    // The directory also holds src and mkzip.py.
    if (!name.ends_with(".zip")) continue;
    ++archives;
    SCOPED_TRACE(name);
    auto reader = Reader::Open(dir + "/" + name);
    ASSERT_TRUE(reader) << reader.error().message;
    // Three is the number of entries written to writer.zip; the tools also pack text.xhtml.
    EXPECT_GE(reader->entries().size(), 3u);
    auto apart = reader->CheckOverlaps();
    EXPECT_TRUE(apart) << apart.error().message;
    bool descriptors = false;
    for (const Entry& e : reader->entries()) {
      descriptors |= (e.flags & kFlagDataDescriptor) != 0;
      if (e.IsDir()) continue;
      auto content = ReadEntry(*reader, e);
      ASSERT_TRUE(content) << e.name() << ": " << content.error().message;
    }
    // These archives must really contain data descriptors, or the test would pass without trying
    // them. The others may use them or not.
    if (name.find("pipe") != std::string::npos || name == "writer.zip" ||
        name == "zip-fd.zip") {
      EXPECT_TRUE(descriptors);
    }
  }
  // One archive for each tool plus writer.zip: a tool that produced no file would otherwise go
  // unnoticed.
  EXPECT_EQ(archives, std::size(tools) + 1);
}

}  // namespace
}  // namespace inkbinder::zip
