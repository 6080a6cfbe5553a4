/*
 * Builds archives through Writer, parses them back and compares their records and content with
 * what was put in. A typical test opens a File in a temporary directory, lets a Writer fill it
 * inside an inner scope, then reads the closed file, parses it with Inspect and hands the layout
 * to ExpectPlainArchive, which walks the entries in order. Content goes in by CreateEntry, Write
 * and a final Finish, while AddPrecompressed and AddCopied add a whole entry in one call. Other
 * tests send the archive through a pipe, provoke errors or run outside ZIP readers on the result.
 * The slow tests cross the 32-bit and 16-bit limits and check the ZIP64 records that then appear.
 */
#include "zip/writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "gtest/gtest.h"
#include "testing/fs.h"
#include "testing/zip_inspect.h"

namespace inkbinder::zip {
namespace {

using testing::EntryLayout;
using testing::InflateRaw;
using testing::InspectZip;
using testing::ZipLayout;

// The first value that no longer fits a 32-bit size or offset field: 0xFFFFFFFF + 1.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// A fresh directory under $TMPDIR (else /tmp), removed with its content.
class TempDir {
 public:
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so the
  // pattern has to be a writable string and holds the real path afterwards.
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/zipwriter_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  // The tests declare their TempDir first, so it is destroyed last, after the files and writers
  // that use the directory.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be read fails the test but still yields an empty string, so the caller's own
// checks run on. The message after << is evaluated only when the expectation fails, which is when
// error() may be called.
std::string ReadAll(const std::string& path) {
  auto data = ReadWholeFile(path);
  EXPECT_TRUE(data.has_value()) << data.error().message;
  return data.value_or("");
}

// The caller owns the returned File, and its destructor closes the descriptor. That is why tests
// keep it in an inner scope that ends before they read the archive.
inkbinder::File CreateFile(const std::string& path) {
  auto file = inkbinder::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(file.has_value()) << file.error().message;
  return std::move(*file);
}

struct Command {
  // The exit code of the shell, or -1 if it could not be started or was ended by a signal.
  int status;
  std::string output;  // standard output and error together
};

Command RunShell(const std::string& command) {
  Command result{-1, ""};
  // The redirection is appended to the text, so in a pipeline such as "a | b" it covers b alone;
  // what a writes to standard error is not captured.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t got;
  // Reading to the end before pclose keeps a talkative command from blocking on a full pipe.
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) {
    result.output.append(buf, got);
  }
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The shell takes what stands between single quotes literally, so spaces, line breaks and double
// quotes in the Python scripts reach the interpreter unchanged.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Debian's interpreter starts faster than a version-manager shim.
std::string Python() {
  // Without an executable at the fixed path, the bare name leaves the search to the shell's PATH.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Bytes that Deflate cannot shrink.
std::string RandomBytes(size_t n, uint32_t seed) {
  // The output of mt19937 for a given seed is fixed by the C++ standard, so the data is the same
  // in each run and a failure can be repeated.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// zlib takes the length as a uInt, so `s` must stay below 4 GiB. The test with a larger entry
// joins the CRCs of its pieces instead.
uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(crc32(0,
                                     reinterpret_cast<const Bytef*>(s.data()),
                                     static_cast<uInt>(s.size())));
}

// The raw Deflate stream of `s`, made with zlib directly.
std::string DeflateRaw(std::string_view s) {
  z_stream z{};
  // The negative window size makes zlib leave out its own header and checksum, which is the form a
  // ZIP entry stores.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, so the single call with Z_FINISH below can reach
  // the end of the stream. It depends on the settings and so comes after deflateInit2.
  std::string out(deflateBound(&z, s.size()), '\0');
  // The next_in field may be a pointer to non-const, but deflate does not change its input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Content {
  std::string name;
  std::string data;
};

// Writes `entries`, each in pieces of `piece` bytes, and finishes.
void WriteEntries(Writer& writer, const std::vector<Content>& entries,
                  size_t piece = 1000) {
  for (const Content& c : entries) {
    // A failed ASSERT returns from this helper only; the calling test goes on with an unfinished
    // archive, and its later checks fail too.
    ASSERT_TRUE(writer.CreateEntry(c.name).has_value());
    // The last piece may be shorter: 100000 bytes in pieces of 777 make 128 full writes and one of
    // 544. Empty data makes no write at all, so such an entry consists of CreateEntry alone.
    for (size_t at = 0; at < c.data.size(); at += piece) {
      size_t n = std::min(piece, c.data.size() - at);
      auto ok = writer.Write(c.data.data() + at, n);
      ASSERT_TRUE(ok.has_value()) << ok.error().message;
    }
  }
  auto ok = writer.Finish();
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
}

// `base` is the archive offset of the first byte in `bytes`: 0 for a whole archive, k4GiB where
// only the tail was kept. If parsing fails, the empty layout returned makes the callers' entry
// counts fail instead of crashing them.
ZipLayout Inspect(std::string_view bytes, uint64_t base = 0) {
  auto layout = InspectZip(bytes, base);
  EXPECT_TRUE(layout.has_value()) << layout.error().message;
  return layout.value_or(ZipLayout{});
}

// Checks every fixed field of one entry against the entry settings, and
// its content.
void ExpectEntry(const EntryLayout& e, const Content& want, uint64_t offset) {
  SCOPED_TRACE("entry " + want.name);
  // The local header must repeat these flags. Their exact value depends on the name and is checked
  // in the test on UTF-8 names; here it is enough that bit 3 is set and no bit but 3 and 11.
  uint16_t flag_bits = e.central.flags;
  // These two must be fatal, since both optionals are dereferenced below.
  ASSERT_TRUE(e.local.has_value());
  ASSERT_TRUE(e.descriptor.has_value());
  const auto& lh = *e.local;
  EXPECT_EQ(lh.offset, offset);
  // Signatures are compared as little-endian numbers: 0x04034b50 is stored as the bytes 50 4B 03
  // 04, that is "PK" followed by 3 and 4.
  EXPECT_EQ(lh.signature, 0x04034b50u);
  EXPECT_EQ(lh.version_needed, 20);
  EXPECT_EQ(lh.flags, flag_bits);
  EXPECT_NE(lh.flags & 0x0008, 0) << "data descriptor bit";
  EXPECT_EQ(lh.flags & ~0x0808, 0) << "only bits 3 and 11 may be set";
  EXPECT_EQ(lh.method, 8);
  EXPECT_EQ(lh.time, 0);
  EXPECT_EQ(lh.date, 0);
  // The local header goes out before the content is known, so its CRC and sizes are zero. Bit 3
  // tells readers to take them from the descriptor, which is what lets the writer work without
  // seeking back.
  EXPECT_EQ(lh.crc32, 0u);
  EXPECT_EQ(lh.compressed_size, 0u);
  EXPECT_EQ(lh.uncompressed_size, 0u);
  EXPECT_EQ(lh.name, want.name);
  EXPECT_EQ(lh.extra, "");

  const auto& dd = *e.descriptor;
  // No gap may lie between the compressed data and its descriptor.
  EXPECT_EQ(dd.offset, lh.data_offset + e.data.size());
  EXPECT_EQ(dd.signature, 0x08074b50u);
  EXPECT_EQ(dd.crc32, Crc(want.data));
  EXPECT_EQ(dd.compressed_size, e.data.size());
  EXPECT_EQ(dd.uncompressed_size, want.data.size());
  // Four fields of 4 bytes: signature, CRC and two sizes. The ZIP64 form widens both sizes to 8
  // bytes and takes 24.
  EXPECT_EQ(dd.size, 16u);

  const auto& cr = e.central;
  EXPECT_EQ(cr.signature, 0x02014b50u);
  EXPECT_EQ(cr.version_made_by, 20) << "version 2.0, host 0";
  EXPECT_EQ(cr.version_needed, 20);
  EXPECT_EQ(cr.method, 8);
  EXPECT_EQ(cr.time, 0);
  EXPECT_EQ(cr.date, 0);
  // Unlike the local header, the central record is written once the entry is complete and so
  // carries the real CRC and sizes.
  EXPECT_EQ(cr.crc32, Crc(want.data));
  EXPECT_EQ(cr.compressed_size, e.data.size());
  EXPECT_EQ(cr.uncompressed_size, want.data.size());
  EXPECT_EQ(cr.disk_start, 0);
  EXPECT_EQ(cr.internal_attrs, 0);
  EXPECT_EQ(cr.external_attrs, 0u);
  EXPECT_EQ(cr.local_header_offset, offset);
  EXPECT_EQ(cr.name, want.name);
  EXPECT_EQ(cr.extra, "");
  EXPECT_EQ(cr.comment, "");

  auto inflated = InflateRaw(e.data);
  ASSERT_TRUE(inflated.has_value()) << inflated.error().message;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes of binary
  // data.
  EXPECT_TRUE(*inflated == want.data) << "content differs";
}

// Checks that the records follow each other without gaps and that the end
// record describes the directory, for an archive without ZIP64 records.
void ExpectPlainArchive(const ZipLayout& z, const std::vector<Content>& want) {
  ASSERT_EQ(z.entries.size(), want.size());
  // Where the next local header must begin. For "01.jpg" with n compressed bytes the header takes
  // 30 + 6 bytes and the descriptor 16, so the second entry starts at 52 + n.
  uint64_t offset = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    ExpectEntry(z.entries[i], want[i], offset);
    // Needed although ExpectEntry asserts the same: its failed ASSERT leaves ExpectEntry only, and
    // this loop goes on.
    if (z.entries[i].descriptor) {
      offset = z.entries[i].descriptor->offset + z.entries[i].descriptor->size;
    }
  }
  EXPECT_EQ(z.directory_offset, offset);
  EXPECT_FALSE(z.zip64_end.has_value());
  EXPECT_FALSE(z.zip64_locator.has_value());
  // The end record follows the directory directly, with no ZIP64 records between them.
  EXPECT_EQ(z.end.offset, z.directory_end);
  EXPECT_EQ(z.end.signature, 0x06054b50u);
  EXPECT_EQ(z.end.disk, 0);
  EXPECT_EQ(z.end.directory_disk, 0);
  EXPECT_EQ(z.end.disk_entries, want.size());
  EXPECT_EQ(z.end.total_entries, want.size());
  EXPECT_EQ(z.end.directory_size, z.directory_end - z.directory_offset);
  EXPECT_EQ(z.end.directory_offset, offset);
  EXPECT_EQ(z.end.comment, "");
  // An end record without a comment is 22 bytes long, so this also shows that nothing follows it.
  EXPECT_EQ(z.archive_size, z.end.offset + 22);
}

// A mix of data that cannot shrink, data that shrinks greatly, no data and short text. The fixed
// seed makes repeated calls return equal content.
std::vector<Content> SampleEntries() {
  return {
      {"01.jpg", RandomBytes(300 * 1024, 1)},  // larger than any buffer
      {"02.png", std::string(100000, 'x')},
      {"03", ""},
      {"ComicInfo.xml", "<?xml version=\"1.0\"?>\n<ComicInfo></ComicInfo>"},
  };
}

TEST(ZipWriterTest, EveryRecordFieldFollowsTheEntrySettings) {
  TempDir dir;
  std::string path = dir.File("out.zip");
  auto entries = SampleEntries();
  {
    // The file is declared before the Writer that points to it, so it outlives the writer and is
    // closed when the scope ends, before the archive is read.
    auto file = CreateFile(path);
    Writer writer(&file);
    WriteEntries(writer, entries, 777);
  }
  ExpectPlainArchive(Inspect(ReadAll(path)), entries);
}

TEST(ZipWriterTest, EmptyArchiveIsJustTheEndRecord) {
  TempDir dir;
  std::string path = dir.File("empty.zip");
  {
    auto file = CreateFile(path);
    Writer writer(&file);
    ASSERT_TRUE(writer.Finish().has_value());
  }
  std::string bytes = ReadAll(path);
  // Counts, sizes, offset and comment length are zero: 4 signature bytes and 18 zero bytes make
  // the 22 of an end record. The explicit lengths are needed because the expected string contains
  // zero bytes.
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Command py = RunShell(Python() + " -m zipfile -t " + Quote(path));
  EXPECT_EQ(py.status, 0) << py.output;
}

TEST(ZipWriterTest, Utf8FlagOnlyForValidNamesThatNeedIt) {
  struct Case {
    std::string name;
    bool utf8;
  };
  // As the cases show, a name needs the flag when it holds a backslash or a byte outside 0x20 to
  // 0x7D. It gets the flag only if the whole name is also valid UTF-8; otherwise the bytes are
  // stored as they are, without the flag.
  const std::vector<Case> cases = {
      {"01.jpg", false},
      {"", false},
      {"dir/a b}.txt", false},             // 0x7D is the last plain one
      {"a~b", true},                       // 0x7E
      {"a\x7f", true},                     // DEL
      {"a\\b", true},                      // backslash
      {"tab\there", true},                 // control character
      {"caf\xc3\xa9.jpg", true},           // é
      {"\xe6\x97\xa5\xe6\x9c\xac", true},  // 日本
      {"\xf0\x9f\x98\x80", true},          // four-byte character
      {"caf\xe9.jpg", false},              // Latin-1, not UTF-8
      {"\xc3\xa9\xff", false},             // invalid byte after a valid é
      {"\xed\xa0\x80", false},             // an encoded surrogate
      {"\xc0\xaf", false},                 // overlong "/"
      {"\xe6\x97", false},                 // cut short
  };
  TempDir dir;
  std::string path = dir.File("names.zip");
  {
    auto file = CreateFile(path);
    Writer writer(&file);
    for (const Case& c : cases) {
      // No Write follows: the next CreateEntry or Finish must complete an entry that never
      // received data.
      ASSERT_TRUE(writer.CreateEntry(c.name).has_value());
    }
    ASSERT_TRUE(writer.Finish().has_value());
  }
  std::string bytes = ReadAll(path);
  ZipLayout z = Inspect(bytes);
  ASSERT_EQ(z.entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].name));
    // 0x0008 is the data descriptor bit, set in both cases; 0x0800 is bit 11, which marks the name
    // as UTF-8.
    uint16_t want = cases[i].utf8 ? 0x0808 : 0x0008;
    EXPECT_EQ(z.entries[i].central.name, cases[i].name);
    EXPECT_EQ(z.entries[i].central.flags, want);
    ASSERT_TRUE(z.entries[i].local.has_value());
    EXPECT_EQ(z.entries[i].local->flags, want);
  }
}

TEST(ZipWriterTest, IndependentReadersAcceptAndExtractTheArchive) {
  TempDir dir;
  std::string path = dir.File("out.zip");
  auto entries = SampleEntries();
  // Adds a name that needs the UTF-8 flag, so the outside readers see both kinds of entry.
  entries.push_back({"\xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8 name"});
  {
    auto file = CreateFile(path);
    Writer writer(&file);
    WriteEntries(writer, entries, 4096);
  }
  Command py = RunShell(Python() + " -m zipfile -t " + Quote(path));
  EXPECT_EQ(py.status, 0) << py.output;
  Command unzip = RunShell("unzip -tq " + Quote(path));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  Command bsdtar = RunShell("bsdtar -tf " + Quote(path));
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.output;
  std::string listing;
  for (const Content& c : entries) listing += c.name + "\n";
  // RunShell merges standard error into the output, so a warning from bsdtar would break this
  // comparison too. It also fixes the order of the entries.
  EXPECT_EQ(bsdtar.output, listing);

  // Lies inside the TempDir, so the extracted files are removed with it.
  std::string out = dir.File("extracted");
  Command extract =
      RunShell(Python() + " -m zipfile -e " + Quote(path) + " " + Quote(out));
  ASSERT_EQ(extract.status, 0) << extract.output;
  for (const Content& c : entries) {
    EXPECT_TRUE(ReadAll(out + "/" + c.name) == c.data) << c.name;
  }
}

TEST(ZipWriterTest, WritesToAPipeWithoutSeeking) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // The reader must run alongside the writer: a pipe holds a limited amount, and the first entry
  // alone has 300 KiB that cannot shrink, so writing would block forever without it.
  std::thread reader([&] {
    char buf[65536];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, got);
    close(fds[0]);
  });
  auto entries = SampleEntries();
  {
    // Takes over the write end. The reader's loop ends only when this File is closed at the end of
    // the scope, so the join has to come after it.
    inkbinder::File out(fds[1], "pipe");
    Writer writer(&out);
    WriteEntries(writer, entries);
  }  // closes the write end
  // Only after the join may this thread read `received`, which has no lock.
  reader.join();
  ExpectPlainArchive(Inspect(received), entries);
}

TEST(ZipWriterTest, PrecompressedEntriesSitAmongStreamedOnes) {
  TempDir dir;
  std::string path = dir.File("pre.zip");
  std::string text = "page data " + std::string(5000, 'p');
  std::string pre = DeflateRaw(text);
  std::vector<Content> want = {
      {"01.jpg", "streamed"}, {"02.jpg", text}, {"03.jpg", "after"}};
  {
    auto file = CreateFile(path);
    Writer writer(&file);
    ASSERT_TRUE(writer.CreateEntry("01.jpg").has_value());
    ASSERT_TRUE(writer.Write("streamed", 8).has_value());
    // CRC and uncompressed size come from the caller, because the writer receives nothing but the
    // compressed bytes.
    ASSERT_TRUE(writer.AddPrecompressed("02.jpg", pre, Crc(text), text.size())
                    .has_value());
    // The precompressed entry is complete: nothing more goes into it.
    EXPECT_FALSE(writer.Write("x", 1).has_value());
    // The refused Write above must not put the writer into a failed state: new entries and Finish
    // still succeed.
    ASSERT_TRUE(writer.CreateEntry("03.jpg").has_value());
    ASSERT_TRUE(writer.Write("after", 5).has_value());
    ASSERT_TRUE(writer.Finish().has_value());
  }
  std::string bytes = ReadAll(path);
  ZipLayout z = Inspect(bytes);
  ExpectPlainArchive(z, want);
  ASSERT_EQ(z.entries.size(), 3u);
  // The stream must be stored byte for byte, not merely inflate to the same text.
  EXPECT_EQ(z.entries[1].data, pre);
  Command py = RunShell(Python() + " -m zipfile -t " + Quote(path));
  EXPECT_EQ(py.status, 0) << py.output;
}

// A stream copied from a file lands exactly where the precompressed stream
// would, after whatever the writer still buffered, whether the output
// takes the kernel's copy (a file) or not (a pipe).
TEST(ZipWriterTest, CopiedEntriesSitAmongStreamedOnes) {
  TempDir dir;
  const std::string text = "page data " + std::string(5000, 'p');
  const std::string noise = RandomBytes(200000, 4);
  const std::string pre = DeflateRaw(text);
  const std::string pre_noise = DeflateRaw(noise);
  // The streams lie inside a larger file, as in a book.
  const std::string source_path = dir.File("book");
  const std::string junk(777, 'j');
  // Junk on both sides of each stream makes a wrong offset or length show up as wrong data.
  testing::WriteFileOrDie(source_path, junk + pre + junk + pre_noise + junk);
  auto source = inkbinder::File::Open(source_path, O_RDONLY);
  ASSERT_TRUE(source.has_value());
  const std::vector<Content> want = {{"01.jpg", "streamed"},
                                     {"02.jpg", text},
                                     {"03.jpg", noise},
                                     {"04.jpg", "after"}};
  // Runs twice, for a file and for a pipe, so both outputs come from the same calls and can be
  // compared byte for byte.
  auto write = [&](inkbinder::File& out) {
    Writer writer(&out);
    ASSERT_TRUE(writer.CreateEntry("01.jpg").has_value());
    ASSERT_TRUE(writer.Write("streamed", 8).has_value());
    // The stream is described by its offset and length in the source, the CRC and length of the
    // inflated content, and the CRC of the compressed bytes. The first stream starts at 777, after
    // one block of junk.
    ASSERT_TRUE(writer
                    .AddCopied("02.jpg", *source,
                               {junk.size(), pre.size(), Crc(text), text.size(),
                                Crc(pre)})
                    .has_value());
    // The copied entry is complete: nothing more goes into it.
    EXPECT_FALSE(writer.Write("x", 1).has_value());
    // Two blocks of junk and the first stream come before this one, so it starts at 1554 +
    // pre.size(). Taking the streams by offset means the first copy need not leave the source at
    // any position.
    ASSERT_TRUE(writer
                    .AddCopied("03.jpg", *source,
                               {2 * junk.size() + pre.size(), pre_noise.size(),
                                Crc(noise), noise.size(), Crc(pre_noise)})
                    .has_value());
    ASSERT_TRUE(writer.CreateEntry("04.jpg").has_value());
    ASSERT_TRUE(writer.Write("after", 5).has_value());
    ASSERT_TRUE(writer.Finish().has_value());
  };

  const std::string path = dir.File("copied.zip");
  {
    auto file = CreateFile(path);
    write(file);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string piped;
  std::thread reader([&] {
    char buf[65536];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) piped.append(buf, got);
    close(fds[0]);
  });
  {
    inkbinder::File out(fds[1], "pipe");
    write(out);
  }
  reader.join();
  const std::string bytes = ReadAll(path);
  // Whichever way the bytes were copied, the archives must be identical, so the layout checks
  // below on one of them hold for both.
  EXPECT_TRUE(bytes == piped);
  ZipLayout z = Inspect(bytes);
  ExpectPlainArchive(z, want);
  ASSERT_EQ(z.entries.size(), 4u);
  EXPECT_TRUE(z.entries[1].data == pre);
  EXPECT_TRUE(z.entries[2].data == pre_noise);
  Command py = RunShell(Python() + " -m zipfile -t " + Quote(path));
  EXPECT_EQ(py.status, 0) << py.output;
}

// A copied stream whose bytes are no longer those it was verified with,
// or that its source no longer holds whole, fails the copy as a changed
// source, and the writer keeps failing with that error; other failures
// keep their own errors.
TEST(ZipWriterTest, CopiedStreamsAreCheckedAgainstTheirSource) {
  TempDir dir;
  const std::string noise = RandomBytes(600000, 5);
  const std::string pre = DeflateRaw(noise);  // more than a copy buffer
  const std::string junk(100, 'j');
  // Describes the intact stream, and is passed unchanged in each case while the source file
  // varies.
  const VerifiedStream stream{junk.size(), pre.size(), Crc(noise), noise.size(),
                              Crc(pre)};
  std::string changed_last = pre;
  // Flips one bit and keeps the length, so nothing but the checksum of the compressed bytes can
  // reveal the change, and only once the last byte has been read.
  changed_last.back() ^= 1;
  struct Case {
    const char* what;
    std::string source;  // the book's bytes at the time of the copy
    int source_flags;
    const char* out;  // nullptr: a file in the scratch directory
    // The expected error message; empty means that the copy must succeed.
    std::string want;
    bool changed;
  };
  const std::string book = dir.File("book");
  // "cut short" also drops the trailing junk, so the source really ends one byte early; with junk
  // after it, a full-length read would still succeed. "source unreadable" opens the book for
  // writing only, which makes reading fail with a bad file descriptor.
  const Case cases[] = {
      {"as verified", junk + pre + junk, O_RDONLY, nullptr, "", false},
      {"last byte changed", junk + changed_last + junk, O_RDONLY, nullptr,
       book + ": changed during the conversion", true},
      {"cut short", junk + pre.substr(0, pre.size() - 1), O_RDONLY, nullptr,
       book + ": changed during the conversion", true},
      {"output full", junk + pre, O_RDONLY, "/dev/full",
       "write /dev/full: no space left on device", false},
      {"source unreadable", junk + pre, O_WRONLY, nullptr,
       "read " + book + ": bad file descriptor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFileOrDie(book, c.source);
    auto source = inkbinder::File::Open(book, c.source_flags);
    ASSERT_TRUE(source.has_value());
    const std::string path = c.out ? c.out : dir.File("out.zip");
    auto out = inkbinder::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(out.has_value());
    Writer writer(&*out);
    auto copied = writer.AddCopied("01.jpg", *source, stream);
    // Tells a changed source apart from read and write failures, which also make AddCopied fail
    // but must leave this false.
    EXPECT_EQ(writer.source_changed(), c.changed);
    if (c.want.empty()) {
      ASSERT_TRUE(copied.has_value()) << copied.error().message;
      ASSERT_TRUE(writer.Finish().has_value());
      const std::string bytes = ReadAll(path);
      ZipLayout z = Inspect(bytes);
      ExpectPlainArchive(z, {{"01.jpg", noise}});
      continue;
    }
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().message, c.want);
    // The first error sticks: Finish repeats it word for word instead of completing an archive
    // with a damaged entry.
    auto finished = writer.Finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message, c.want);
  }
}

TEST(ZipWriterTest, OutputErrorsAreTheFilesWriteError) {
  // On Linux, /dev/full opens normally but refuses writes with "no space left on device", which
  // simulates a full disk.
  auto full = inkbinder::File::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value()) << full.error().message;
  Writer writer(&*full);
  // Small entries stay in the buffer; the error shows when it is flushed.
  ASSERT_TRUE(writer.CreateEntry("01.jpg").has_value());
  ASSERT_TRUE(writer.Write("abc", 3).has_value());
  auto finished = writer.Finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().message,
            "write /dev/full: no space left on device");
  // Every later call reports the same error.
  auto again = writer.CreateEntry("02.jpg");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "write /dev/full: no space left on device");
}

TEST(ZipWriterTest, LargeWritesFailAsSoonAsTheBufferSpills) {
  auto full = inkbinder::File::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value()) << full.error().message;
  Writer writer(&*full);
  ASSERT_TRUE(writer.CreateEntry("01.jpg").has_value());
  // Random data matters here: a megabyte of equal bytes could shrink to so little that it stays in
  // the buffer, and the error would not appear until Finish.
  std::string data = RandomBytes(1 << 20, 7);
  auto ok = writer.Write(data.data(), data.size());
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "write /dev/full: no space left on device");
}

TEST(ZipWriterTest, UnfinishedWriterAddsNothingWhenDestroyed) {
  TempDir dir;
  struct Case {
    const char* label;
    size_t size;
  };
  // One size stays in the writer's buffer, the other is large enough that part of the entry has
  // reached the file by then.
  for (Case c : {Case{"buffered", 100}, Case{"spilled", 1 << 20}}) {
    SCOPED_TRACE(c.label);
    std::string path = dir.File(c.label);
    auto file = CreateFile(path);
    off_t before_destruction;
    {
      Writer writer(&file);
      ASSERT_TRUE(writer.CreateEntry("01.jpg").has_value());
      std::string data = RandomBytes(c.size, 3);
      ASSERT_TRUE(writer.Write(data.data(), data.size()).has_value());
      // Output is written in sequence, so the file position equals the number of bytes written so
      // far. The file outlives the writer, and any later growth must come from the writer's
      // destructor.
      before_destruction = lseek(file.fd(), 0, SEEK_CUR);
    }
    std::string bytes = ReadAll(path);
    EXPECT_EQ(static_cast<off_t>(bytes.size()), before_destruction);
    // Random bytes do not shrink, so a complete entry with its header and descriptor would take
    // more than c.size bytes.
    EXPECT_LT(bytes.size(), c.size) << "the entry is never complete";
    // Neither a central record nor an end record may appear, so no reader can take the remains for
    // a complete archive. The fixed seed rules out a chance match that comes and goes between
    // runs.
    EXPECT_EQ(bytes.find("PK\x01\x02"), std::string::npos);
    EXPECT_EQ(bytes.find("PK\x05\x06"), std::string::npos);
  }
}

TEST(ZipWriterTest, MisuseIsRefused) {
  TempDir dir;
  std::string path = dir.File("misuse.zip");
  auto file = CreateFile(path);
  Writer writer(&file);
  EXPECT_FALSE(writer.Write("x", 1).has_value()) << "no entry yet";
  // The name length is a 16-bit field, so 70000 bytes cannot be recorded; the limit is 65535.
  EXPECT_FALSE(writer.CreateEntry(std::string(70000, 'n')).has_value());
  // A refused name leaves the archive usable.
  ASSERT_TRUE(writer.CreateEntry("ok").has_value());
  ASSERT_TRUE(writer.Finish().has_value());
  // After Finish the archive is closed for good: neither a new entry nor a second Finish is
  // accepted.
  EXPECT_FALSE(writer.CreateEntry("late").has_value());
  EXPECT_FALSE(writer.Finish().has_value());
  // The file is still open here, so Finish itself must have handed the buffered bytes to it.
  std::string bytes = ReadAll(path);
  ZipLayout z = Inspect(bytes);
  ASSERT_EQ(z.entries.size(), 1u);
  EXPECT_EQ(z.entries[0].central.name, "ok");
}

// ZIP64: archives past the 32-bit limits. These push gigabytes through
// the writer and take a while.

TEST(Zip64SlowTest, EntryOver4GiBGetsZip64SizesAndReadersAcceptIt) {
  TempDir dir;
  std::string path = dir.File("big.zip");
  // 4 GiB plus 1 MiB, written as 4097 pieces of 1 MiB. Zeros compress far below 4 GiB, so the
  // uncompressed size alone passes the 32-bit limit.
  constexpr uint64_t kBig = k4GiB + (1 << 20);
  const std::string zeros(1 << 20, '\0');
  const uint32_t zeros_crc = Crc(zeros);
  uint32_t crc = 0;
  {
    auto file = CreateFile(path);
    Writer writer(&file);
    ASSERT_TRUE(writer.CreateEntry("zeros.bin").has_value());
    for (uint64_t at = 0; at < kBig; at += zeros.size()) {
      ASSERT_TRUE(writer.Write(zeros.data(), zeros.size()).has_value());
      // Derives the CRC of the joined data from the CRCs of both parts and the length of the
      // second, without reading the zeros again. The start value 0 is the CRC of no data.
      crc = static_cast<uint32_t>(crc32_combine(crc, zeros_crc, zeros.size()));
    }
    ASSERT_TRUE(writer.CreateEntry("after.txt").has_value());
    ASSERT_TRUE(writer.Write("after", 5).has_value());
    ASSERT_TRUE(writer.Finish().has_value());
  }
  std::string bytes = ReadAll(path);
  ZipLayout z = Inspect(bytes);
  ASSERT_EQ(z.entries.size(), 2u);

  const EntryLayout& big = z.entries[0];
  ASSERT_TRUE(big.local.has_value());
  // Already written when the entry turns out to be large, so it still names version 2.0 and has no
  // ZIP64 field.
  EXPECT_EQ(big.local->version_needed, 20);
  EXPECT_EQ(big.local->extra, "");
  EXPECT_EQ(big.local->compressed_size, 0u);
  EXPECT_EQ(big.local->uncompressed_size, 0u);
  ASSERT_TRUE(big.descriptor.has_value());
  // Signature and CRC take 4 bytes each and the two sizes 8 each: 4 + 4 + 8 + 8.
  EXPECT_EQ(big.descriptor->size, 24u);
  EXPECT_EQ(big.descriptor->signature, 0x08074b50u);
  EXPECT_EQ(big.descriptor->crc32, crc);
  EXPECT_EQ(big.descriptor->uncompressed_size, kBig);
  EXPECT_EQ(big.descriptor->compressed_size, big.data.size());
  const auto& cr = big.central;
  EXPECT_EQ(cr.version_made_by, 20);
  // Version 4.5, the one that introduced ZIP64; it is known to be needed by the time the directory
  // is written.
  EXPECT_EQ(cr.version_needed, 45);
  EXPECT_EQ(cr.crc32, crc);
  // 0xFFFFFFFF sends the reader to the ZIP64 field. The compressed size and the offset would fit,
  // but they are saturated along with the size that does not.
  EXPECT_EQ(cr.uncompressed_size, 0xFFFFFFFFu);
  EXPECT_EQ(cr.compressed_size, 0xFFFFFFFFu);
  EXPECT_EQ(cr.local_header_offset, 0xFFFFFFFFu);
  ASSERT_TRUE(cr.zip64.has_value());
  // A 2-byte tag and a 2-byte length, then three 8-byte values.
  EXPECT_EQ(cr.extra.size(), 28u) << "nothing but the ZIP64 field";
  EXPECT_EQ(cr.zip64->data_size, 24);
  // The order is uncompressed size, compressed size, offset; the offset is 0 because this is the
  // first entry.
  EXPECT_EQ(cr.zip64->values,
            (std::vector<uint64_t>{kBig, big.data.size(), 0}));

  // The entry after it is small and starts below 4 GiB: no ZIP64 there.
  const EntryLayout& small = z.entries[1];
  EXPECT_EQ(small.central.version_needed, 20);
  EXPECT_FALSE(small.central.zip64.has_value());
  EXPECT_EQ(small.descriptor->size, 16u);
  EXPECT_EQ(small.central.local_header_offset,
            big.descriptor->offset + big.descriptor->size);
  EXPECT_FALSE(z.zip64_end.has_value()) << "directory fits 32 bits";
  EXPECT_EQ(z.end.total_entries, 2);

  Command unzip = RunShell("unzip -tq " + Quote(path));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  Command py = RunShell(Python() + " -c " +
                        Quote("import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "for i in z.infolist(): print(i.filename, "
                              "i.file_size, i.header_offset)\n"
                              "print(z.read(\"after.txt\").decode())\n") +
                        " " + Quote(path));
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, "zeros.bin " + std::to_string(kBig) +
                           " 0\nafter.txt 5 " +
                           std::to_string(small.central.local_header_offset) +
                           "\nafter\n");
}

TEST(Zip64SlowTest, Over65534EntriesGetZip64EndRecords) {
  TempDir dir;
  std::string path = dir.File("many.zip");
  // The end record counts entries in 16 bits, where 65536 would wrap to 0; 0xFFFF refers to the
  // ZIP64 record, so 65534 is the largest count stored plainly.
  constexpr uint64_t kCount = 65536;
  {
    auto file = CreateFile(path);
    Writer writer(&file);
    for (uint64_t i = 0; i < kCount; ++i) {
      std::string name = std::to_string(i);
      ASSERT_TRUE(writer.CreateEntry(name).has_value());
      ASSERT_TRUE(writer.Write(name.data(), name.size()).has_value());
    }
    ASSERT_TRUE(writer.Finish().has_value());
  }
  std::string bytes = ReadAll(path);
  ZipLayout z = Inspect(bytes);
  ASSERT_EQ(z.entries.size(), kCount);
  EXPECT_EQ(z.entries.back().central.name, "65535");
  for (const EntryLayout& e : z.entries) {
    // Fatal, so that a general mistake reports once and not 65536 times. The entries are small and
    // start low, so the count alone must not give them ZIP64 fields.
    ASSERT_FALSE(e.central.zip64.has_value()) << e.central.name;
  }

  ASSERT_TRUE(z.zip64_end.has_value());
  const auto& e64 = *z.zip64_end;
  EXPECT_EQ(e64.offset, z.directory_end);
  // The record is 56 bytes long, but its size field leaves out the 4-byte signature and its own 8
  // bytes: 56 - 12 = 44.
  EXPECT_EQ(e64.record_size, 44u);
  EXPECT_EQ(e64.version_made_by, 45);
  EXPECT_EQ(e64.version_needed, 45);
  EXPECT_EQ(e64.disk, 0u);
  EXPECT_EQ(e64.directory_disk, 0u);
  EXPECT_EQ(e64.disk_entries, kCount);
  EXPECT_EQ(e64.total_entries, kCount);
  // The directory starts right after the last descriptor, which has the 16-byte form.
  EXPECT_EQ(e64.directory_offset, z.entries.back().descriptor->offset + 16);
  EXPECT_EQ(e64.directory_size, z.directory_end - e64.directory_offset);

  ASSERT_TRUE(z.zip64_locator.has_value());
  // The locator follows the 56-byte ZIP64 end record, and is itself 20 bytes long, which places
  // the ordinary end record below.
  EXPECT_EQ(z.zip64_locator->offset, e64.offset + 56);
  EXPECT_EQ(z.zip64_locator->end_disk, 0u);
  EXPECT_EQ(z.zip64_locator->end_offset, e64.offset);
  EXPECT_EQ(z.zip64_locator->total_disks, 1u);

  EXPECT_EQ(z.end.offset, z.zip64_locator->offset + 20);
  EXPECT_EQ(z.end.disk_entries, 0xFFFF);
  EXPECT_EQ(z.end.total_entries, 0xFFFF);
  // Directory size and offset would fit 32 bits here, but the writer saturates them together with
  // the counts.
  EXPECT_EQ(z.end.directory_size, 0xFFFFFFFFu);
  EXPECT_EQ(z.end.directory_offset, 0xFFFFFFFFu);
  EXPECT_EQ(z.archive_size, z.end.offset + 22);

  Command py =
      RunShell(Python() + " -c " +
               Quote("import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "names = z.namelist()\n"
                     "assert names == [str(i) for i in range(65536)], 'names'\n"
                     "assert z.testzip() is None\n"
                     "print(len(names))\n") +
               " " + Quote(path));
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, "65536\n");
  // The status of a pipeline is that of wc, so the line count is what this checks.
  Command bsdtar = RunShell("bsdtar -tf " + Quote(path) + " | wc -l");
  EXPECT_EQ(bsdtar.output, "65536\n");
}

// Reads a pipe to its end, keeping only the bytes from offset `keep_from`.
class TailCollector {
 public:
  TailCollector(int fd, uint64_t keep_from)
      : thread_([this, fd, keep_from] {
          std::vector<char> buf(1 << 20);
          ssize_t got;
          while ((got = read(fd, buf.data(), buf.size())) > 0) {
            uint64_t end = seen_ + static_cast<uint64_t>(got);
            if (end > keep_from) {
              // Drops the part of a chunk that lies before keep_from. With keep_from 100, 90 bytes
              // seen and 20 read, it skips 10 and keeps 10; once 100 bytes have been seen it skips
              // none.
              uint64_t skip = seen_ >= keep_from ? 0 : keep_from - seen_;
              kept_.append(buf.data() + skip, static_cast<size_t>(got - skip));
            }
            seen_ = end;
          }
          close(fd);
        }) {}
  // Returns once the write end has been closed, so the writer's File must be gone before the call.
  // The reference stays valid as long as the collector lives.
  const std::string& Join() {
    thread_.join();
    return kept_;
  }
  uint64_t seen() const { return seen_; }

 private:
  uint64_t seen_ = 0;
  std::string kept_;
  // Declared last so that seen_ and kept_ are initialized before the thread starts using them.
  std::thread thread_;
};

// Entry data handed over as it is: here the zero pages of an anonymous
// mapping, so gigabytes cost no memory. The bytes are not a valid Deflate
// stream; only the layout is checked.
TEST(Zip64SlowTest, OffsetsPast4GiBGetZip64FieldsWithSmallSizes) {
  // 2147495993 bytes: one piece stays well below 4 GiB, but two of them reach 24690 bytes past it.
  constexpr uint64_t kPiece = (uint64_t{1} << 31) + 12345;
  void* map =
      mmap(nullptr, kPiece, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::string_view piece(static_cast<const char*>(map), kPiece);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups; best effort
  // Discards the first 4 GiB while reading, so memory holds just the end of the third entry's
  // neighbour, that entry and the directory.
  TailCollector tail(fds[0], k4GiB);
  {
    inkbinder::File out(fds[1], "pipe");
    Writer writer(&out);
    // The CRCs 1 and 2 and the sizes kPiece + 1 and + 2 are made up, and differ so that mixed-up
    // entries would show in the directory.
    ASSERT_TRUE(writer.AddPrecompressed("a", piece, 1, kPiece + 1).has_value());
    ASSERT_TRUE(writer.AddPrecompressed("b", piece, 2, kPiece + 2).has_value());
    ASSERT_TRUE(writer.CreateEntry("c").has_value());
    ASSERT_TRUE(writer.Write("small", 5).has_value());
    ASSERT_TRUE(writer.Finish().has_value());
  }
  const std::string& bytes = tail.Join();
  munmap(map, kPiece);

  ZipLayout z = Inspect(bytes, k4GiB);
  ASSERT_EQ(z.entries.size(), 3u);
  // A 30-byte header, a 1-byte name, the data and a 16-byte descriptor make 2147496040. The third
  // entry starts at twice that, 4294992080, which is 24784 past 4 GiB.
  const uint64_t b_offset = 30 + 1 + kPiece + 16;
  const uint64_t c_offset = b_offset + 30 + 1 + kPiece + 16;
  ASSERT_GE(c_offset, k4GiB);
  struct Want {
    uint64_t offset, compressed, uncompressed;
  };
  // The compressed size 0 of the last entry is not compared: its offset sends it to the ZIP64
  // branch, which uses the parsed data size.
  const Want want[] = {{0, kPiece, kPiece + 1},
                       {b_offset, kPiece, kPiece + 2},
                       {c_offset, 0, 5}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& cr = z.entries[i].central;
    // An offset beyond 32 bits does not raise the version needed, unlike the entry larger than 4
    // GiB.
    EXPECT_EQ(cr.version_needed, 20) << "sizes below 4 GiB";
    if (want[i].offset < k4GiB) {
      // Everything fits 32 bits.
      EXPECT_FALSE(cr.zip64.has_value());
      EXPECT_EQ(cr.compressed_size, want[i].compressed);
      EXPECT_EQ(cr.uncompressed_size, want[i].uncompressed);
      EXPECT_EQ(cr.local_header_offset, want[i].offset);
      continue;
    }
    // Only the offset needs 64 bits, yet all three fields are saturated and
    // the ZIP64 field holds all three values.
    EXPECT_EQ(cr.compressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(cr.uncompressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(cr.local_header_offset, 0xFFFFFFFFu);
    ASSERT_TRUE(cr.zip64.has_value());
    EXPECT_EQ(cr.zip64->data_size, 24);
    ASSERT_EQ(cr.zip64->values.size(), 3u);
    EXPECT_EQ(cr.zip64->values[0], want[i].uncompressed);
    EXPECT_EQ(cr.zip64->values[1], z.entries[i].data.size());
    EXPECT_EQ(cr.zip64->values[2], want[i].offset);
  }
  EXPECT_EQ(z.entries[0].central.crc32, 1u);
  EXPECT_EQ(z.entries[1].central.crc32, 2u);
  // Only the last entry lies in the part kept from the pipe.
  ASSERT_TRUE(z.entries[2].local.has_value());
  EXPECT_EQ(z.entries[2].local->extra, "");
  EXPECT_EQ(z.entries[2].descriptor->size, 16u);
  auto inflated = InflateRaw(z.entries[2].data);
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(*inflated, "small");

  ASSERT_TRUE(z.zip64_end.has_value());
  EXPECT_EQ(z.zip64_end->directory_offset,
            z.entries[2].descriptor->offset + 16);
  EXPECT_EQ(z.zip64_end->total_entries, 3u);
  EXPECT_EQ(z.end.total_entries, 0xFFFF);
  // The offset really exceeds 32 bits; the tiny directory size and the count of 3 are saturated
  // with it, so readers must use the ZIP64 record.
  EXPECT_EQ(z.end.directory_offset, 0xFFFFFFFFu);
  EXPECT_EQ(z.end.directory_size, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace inkbinder::zip
