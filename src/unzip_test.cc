#include "unzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/books.h"
#include "testing/fs.h"
#include "testing/peak_memory.h"
#include "testing/run.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"
#include "zip/format.h"
#include "zip/stream_index.h"

namespace inkbinder {
namespace {

using testing::BuildZip;
using testing::FixtureEntry;
using testing::ReadFileOrEmpty;
using testing::UnixDir;
using testing::UnixFile;
namespace fs = std::filesystem;

constexpr mode_t kUmask = 022;

// `e` after `change`, for entries in tables.
template <typename Change>
FixtureEntry With(FixtureEntry e, Change change) {
  change(e);
  return e;
}

// Bytes that Deflate cannot shrink, from `seed`.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Extractions run under a known umask in a scratch directory holding the
// archive and an empty destination "out".
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = umask(kUmask);
    Fresh();
  }
  void TearDown() override { umask(old_umask_); }

  // A new scratch directory, for each case of a table.
  void Fresh() {
    scratch_ = testing::MakeTempDir();
    dest_ = scratch_ + "/out";
    ASSERT_EQ(mkdir(dest_.c_str(), 0700), 0);
  }

  Result<void> Extract(const std::vector<FixtureEntry>& entries) {
    const std::string zip = scratch_ + "/book.epub";
    testing::WriteFileOrDie(zip, BuildZip(entries));
    return unzip(zip, dest_);
  }

  Result<void> Extract(const std::vector<FixtureEntry>& entries,
                       const UnzipOptions& options) {
    const std::string zip = scratch_ + "/book.epub";
    testing::WriteFileOrDie(zip, BuildZip(entries));
    return unzip(zip, dest_, options);
  }

  // Every path under dest with its mode and, for files, content.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> out;
    for (const std::string& name : Tree(dest_)) {
      const mode_t mode = ModeOf(name);
      std::string line = name + " " + std::to_string(mode);
      if (S_ISREG(mode)) line += " " + Read(name);
      out.push_back(std::move(line));
    }
    return out;
  }

  std::string Read(const std::string& name) {
    bool ok = false;
    std::string data = ReadFileOrEmpty(dest_ + "/" + name, &ok);
    EXPECT_TRUE(ok) << name;
    return data;
  }

  // The st_mode of `name` under dest, 0 when it does not exist.
  mode_t ModeOf(const std::string& name) {
    struct stat st;
    if (lstat((dest_ + "/" + name).c_str(), &st) != 0) return 0;
    return st.st_mode;
  }

  // Everything under `dir`, as relative paths.
  static std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(e.path().lexically_relative(dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  mode_t old_umask_ = 0;
  std::string scratch_;
  std::string dest_;
};

TEST_F(UnzipTest, RecreatesUnixModes) {
  struct Case {
    std::string name;
    uint32_t mode;
  };
  const Case files[] = {{"plain", 0644},    {"private", 0600},
                        {"exec", 0755},     {"setuid", 04755},
                        {"setgid", 02755},  {"sticky", 01644},
                        {"readonly", 0400}, {"open", 0666}};
  std::vector<FixtureEntry> entries;
  for (const Case& c : files) {
    entries.push_back(UnixFile("d/" + c.name, "data of " + c.name, c.mode));
  }
  entries.push_back(UnixDir("d/", 0700));
  entries.push_back(UnixDir("locked/", 0500));
  ASSERT_TRUE(Extract(entries));
  for (const Case& c : files) {
    const mode_t mode = ModeOf("d/" + c.name);
    EXPECT_TRUE(S_ISREG(mode)) << c.name;
    EXPECT_EQ(mode & 07777, c.mode & ~kUmask)
        << c.name << ": 0" << std::oct << (mode & 07777);
    EXPECT_EQ(Read("d/" + c.name), "data of " + c.name);
  }
  // Directories get 0777 before the umask, whatever the archive says.
  EXPECT_EQ(ModeOf("d"), S_IFDIR | 0755);
  EXPECT_EQ(ModeOf("locked"), S_IFDIR | 0755);
}

TEST_F(UnzipTest, ModesFromOtherHosts) {
  auto entry = [](std::string name, uint8_t host, uint32_t attrs) {
    FixtureEntry e = UnixFile(std::move(name), "content");
    e.host = host;
    e.external_attrs = attrs;
    return e;
  };
  FixtureEntry fat_dir = entry("FATDIR", zip::kHostFat, 0x11);
  fat_dir.data = "";
  ASSERT_TRUE(Extract({
      entry("fat-readonly", zip::kHostFat, 0x21),
      entry("ntfs", zip::kHostNtfs, 0x20),
      entry("mac", zip::kHostMacOs, 0100640u << 16),
      entry("other", 10, 0100644u << 16),
      fat_dir,
  }));
  EXPECT_EQ(ModeOf("fat-readonly"), S_IFREG | 0444);
  EXPECT_EQ(Read("fat-readonly"), "content");
  EXPECT_EQ(ModeOf("ntfs"), S_IFREG | 0644);
  EXPECT_EQ(ModeOf("mac"), S_IFREG | 0640);
  // No permission bits at all: unreadable for anyone but a privileged user.
  EXPECT_EQ(ModeOf("other"), S_IFREG | 0);
  EXPECT_EQ(ModeOf("FATDIR"), S_IFDIR | 0755);
}

TEST_F(UnzipTest, CreatesMissingParents) {
  ASSERT_TRUE(Extract({
      UnixFile("a/b/c.txt", "late dirs"),
      UnixDir("a/"),
      UnixDir("a/b/"),
      UnixFile("x/y/z/never.txt", "no dirs"),
      UnixFile("mimetype", "application/epub+zip"),
  }));
  EXPECT_EQ(Read("a/b/c.txt"), "late dirs");
  EXPECT_EQ(Read("x/y/z/never.txt"), "no dirs");
  EXPECT_EQ(Read("mimetype"), "application/epub+zip");
  EXPECT_EQ(ModeOf("x/y"), S_IFDIR | 0755);
}

TEST_F(UnzipTest, LaterDuplicateRewritesKeepingFirstMode) {
  ASSERT_TRUE(Extract({UnixFile("f", "the first, longer content", 0600),
                       UnixFile("f", "second", 0755)}));
  EXPECT_EQ(Read("f"), "second");
  EXPECT_EQ(ModeOf("f"), S_IFREG | 0600);
}

TEST_F(UnzipTest, SymlinkEntryBecomesRegularFile) {
  FixtureEntry link = UnixFile("link", "../../etc/passwd");
  link.external_attrs = 0120777u << 16;
  FixtureEntry fifo = UnixFile("fifo", "fifo data");
  fifo.external_attrs = 0010644u << 16;
  ASSERT_TRUE(Extract({link, fifo}));
  EXPECT_EQ(ModeOf("link"), S_IFREG | 0755);
  EXPECT_EQ(Read("link"), "../../etc/passwd");
  EXPECT_EQ(ModeOf("fifo"), S_IFREG | 0644);
  EXPECT_EQ(Read("fifo"), "fifo data");
}

TEST_F(UnzipTest, NamesThatAreTheDestinationItself) {
  // Directory entries for the destination are harmless; a file entry there
  // cannot be opened.
  ASSERT_TRUE(Extract({UnixDir("./"), UnixDir(""), UnixFile("a", "a")}));
  EXPECT_EQ(Read("a"), "a");
  for (const char* name : {".", "", "./."}) {
    auto result = Extract({UnixFile(name, "x")});
    ASSERT_FALSE(result) << '"' << name << '"';
    EXPECT_EQ(result.error().message, "open " + dest_ + ": is a directory");
  }
}

TEST_F(UnzipTest, FileSystemFailuresStopExtraction) {
  struct Case {
    const char* what;
    std::vector<FixtureEntry> entries;
    std::string want;  // "DEST" stands for the destination directory
  };
  const Case cases[] = {
      {"file where a directory must go",
       {UnixFile("a", "file"), UnixFile("a/b", "inside")},
       "mkdir DEST/a: not a directory"},
      {"deeper file where a directory must go",
       {UnixFile("a", "file"), UnixFile("a/b/c/d", "inside")},
       "mkdir DEST/a: not a directory"},
      {"file where a directory is",
       {UnixDir("d/"), UnixFile("d", "x")},
       "open DEST/d: is a directory"},
  };
  for (const Case& c : cases) {
    Fresh();
    auto result = Extract(c.entries);
    ASSERT_FALSE(result) << c.what;
    std::string want = c.want;
    want.replace(want.find("DEST"), 4, dest_);
    EXPECT_EQ(result.error().message, want) << c.what;
  }
}

TEST_F(UnzipTest, DataErrorsStopExtraction) {
  struct Case {
    const char* what;
    FixtureEntry bad;
    std::string want;
    std::string kept;  // what the failing entry's file holds afterwards
  };
  const std::string data(100000, 'z');
  const Case cases[] = {
      // Everything the stream delivered reaches the file, also the last
      // piece, which arrives together with the verdict on the CRC-32.
      {"bad CRC",
       With(UnixFile("bad", data), [](FixtureEntry& e) { e.crc32 = 7; }),
       zip::kErrChecksum, data},
      {"bad CRC, small",
       With(UnixFile("bad", "tiny"), [](FixtureEntry& e) { e.crc32 = 7; }),
       zip::kErrChecksum, "tiny"},
      {"unknown method",
       With(UnixFile("bad", data), [](FixtureEntry& e) { e.method = 12; }),
       zip::kErrAlgorithm, ""},
      {"short data",
       With(UnixFile("bad", data),
            [](FixtureEntry& e) { e.uncompressed_size = 200000; }),
       "unexpected EOF", data},
  };
  for (const Case& c : cases) {
    Fresh();
    auto result = Extract(
        {UnixFile("good", "fine"), c.bad, UnixFile("after", "never written")});
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.want) << c.what;
    // What came before stays; the failing file was created; nothing after.
    EXPECT_EQ(Read("good"), "fine") << c.what;
    EXPECT_TRUE(S_ISREG(ModeOf("bad"))) << c.what;
    EXPECT_TRUE(Read("bad") == c.kept) << c.what;
    EXPECT_EQ(ModeOf("after"), 0u) << c.what;
  }
}

// Entries read whole ahead of the writer and entries streamed by it end
// up the same on disk, and a damaged entry stops the extraction with the
// same error and the same files left behind, whichever way it was read.
// The reference streams every entry on the calling thread.
TEST_F(UnzipTest, WholeAndStreamedEntriesExtractAlike) {
  const std::string noise = Noise(40000, 1);
  const std::string text(30000, 'q');
  // A good stored block "abc", then a block of the reserved type.
  const std::string damaged_stream(
      "\x00\x03\x00\xfc\xff"
      "abc\x07",
      9);
  const std::vector<std::pair<const char*, FixtureEntry>> bad = {
      {"bad CRC",
       With(UnixFile("bad", noise), [](FixtureEntry& e) { e.crc32 = 7; })},
      {"bad CRC, stored", With(UnixFile("bad", text),
                               [](FixtureEntry& e) {
                                 e.deflate = false;
                                 e.crc32 = 7;
                               })},
      {"recorded size too large",
       With(UnixFile("bad", text),
            [](FixtureEntry& e) { e.uncompressed_size = 30001; })},
      {"recorded size too small",
       With(UnixFile("bad", noise),
            [](FixtureEntry& e) { e.uncompressed_size = 1000; })},
      {"stored size too small", With(UnixFile("bad", text),
                                     [](FixtureEntry& e) {
                                       e.deflate = false;
                                       e.uncompressed_size = 100;
                                     })},
      {"corrupt stream",
       With(UnixFile("bad", "abc"),
            [&](FixtureEntry& e) { e.raw_data = damaged_stream; })},
      {"stream cut short", With(UnixFile("bad", "abc"),
                                [&](FixtureEntry& e) {
                                  e.raw_data = damaged_stream.substr(0, 6);
                                })},
      {"unknown method",
       With(UnixFile("bad", text), [](FixtureEntry& e) { e.method = 12; })},
      {"sound", UnixFile("bad", text, 0600)},
  };
  const UnzipOptions reference{.workers = 0, .whole_entry_limit = 0};
  const UnzipOptions cases[] = {
      {.workers = 0, .whole_entry_limit = kWholeEntryLimit},
      {.workers = 2, .whole_entry_limit = kWholeEntryLimit},
      {.workers = 3, .whole_entry_limit = 35000},  // text whole, noise not
      {.workers = 1, .whole_entry_limit = 0},
      // Room for text (and its stream) or noise, not for noise and its
      // stream: the others are streamed.
      {.workers = 4,
       .whole_entry_limit = kWholeEntryLimit,
       .read_ahead_bytes = 60000},
  };
  for (const auto& [what, entry] : bad) {
    std::vector<FixtureEntry> entries = {
        UnixFile("mimetype", "application/epub+zip"), UnixDir("OPS/"),
        UnixFile("OPS/noise.jpg", noise), UnixFile("OPS/text.xhtml", text),
        UnixFile("OPS/empty", "")};
    for (int i = 0; i < 6; ++i) {
      entries.push_back(UnixFile("OPS/p" + std::to_string(i), text + noise));
    }
    entries.push_back(entry);
    for (int i = 0; i < 6; ++i) {
      entries.push_back(UnixFile("after/" + std::to_string(i), noise));
    }
    Fresh();
    const auto want = Extract(entries, reference);
    const auto want_tree = Snapshot();
    for (const UnzipOptions& o : cases) {
      SCOPED_TRACE(::testing::Message()
                   << what << ", " << o.workers << " workers, limit "
                   << o.whole_entry_limit);
      Fresh();
      const auto got = Extract(entries, o);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) {
        EXPECT_EQ(got.error().message, want.error().message);
      }
      EXPECT_EQ(Snapshot(), want_tree);
    }
  }
}

// Each file written from a Deflate entry whose stream ends with the entry's
// data is noted with that stream, whichever way it was read; other files
// are not, and a file written over keeps only what its last entry gives.
TEST_F(UnzipTest, NotesTheStreamOfEachFileItWrites) {
  const std::string noise = Noise(60000, 7);
  const std::string text(20000, 't');
  const std::string text_stream = [&] {
    const std::string z = BuildZip({UnixFile("f", text)});
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i)
      size = (size << 8) | static_cast<uint8_t>(z[18 + i]);
    return z.substr(zip::kLocalHeaderSize + 1, size);
  }();
  const std::vector<FixtureEntry> entries = {
      UnixFile("mimetype", "application/epub+zip"),
      UnixFile("deflated", noise),
      With(UnixFile("stored", text),
           [](FixtureEntry& e) { e.deflate = false; }),
      With(UnixFile("stray", text),
           [&](FixtureEntry& e) { e.raw_data = text_stream + "stray bytes"; }),
      // Written over at the same size, most likely within the same tick of
      // the file system's clock.
      UnixFile("deflated then stored", text),
      With(UnixFile("deflated then stored", std::string(text.size(), 's')),
           [](FixtureEntry& e) { e.deflate = false; }),
      With(UnixFile("stored then deflated", noise),
           [](FixtureEntry& e) { e.deflate = false; }),
      UnixFile("stored then deflated", text),
      UnixDir("dir/"),
  };
  struct Want {
    const char* name;
    std::string content;  // of the stream noted; none when empty
  };
  const Want want[] = {
      {"mimetype", "application/epub+zip"},
      {"deflated", noise},
      {"stored", ""},
      {"stray", ""},
      {"deflated then stored", ""},
      {"stored then deflated", text},
  };
  const UnzipOptions cases[] = {
      {.workers = 0, .whole_entry_limit = 0},
      {.workers = 0, .whole_entry_limit = kWholeEntryLimit},
      {.workers = 2, .whole_entry_limit = 30000},  // noise streamed
  };
  for (const UnzipOptions& o : cases) {
    SCOPED_TRACE(::testing::Message()
                 << o.workers << " workers, limit " << o.whole_entry_limit);
    Fresh();
    const std::string zip = scratch_ + "/book.epub";
    const std::string bytes = BuildZip(entries);
    testing::WriteFileOrDie(zip, bytes);
    zip::StreamIndex index;
    ASSERT_TRUE(unzip(zip, dest_, o, &index));
    ASSERT_TRUE(index.archive().is_open());
    EXPECT_EQ(index.size(), 3u);
    for (const Want& w : want) {
      SCOPED_TRACE(w.name);
      struct stat st;
      ASSERT_EQ(stat((dest_ + "/" + w.name).c_str(), &st), 0);
      const auto stream = index.Find(st);
      ASSERT_EQ(stream.has_value(), !w.content.empty());
      if (!stream) continue;
      // The bytes it names in the archive inflate, exactly, to the file.
      auto inflated = testing::InflateRaw(
          std::string_view(bytes).substr(stream->offset, stream->length));
      ASSERT_TRUE(inflated) << inflated.error().message;
      EXPECT_TRUE(*inflated == w.content);
      EXPECT_TRUE(Read(w.name) == w.content);
      EXPECT_EQ(stream->size, w.content.size());
    }
  }
}

TEST_F(UnzipTest, InsecureNamesWriteNothing) {
  for (const char* name : {"../evil", "a/../../evil", "..", "../", "./../evil",
                           "a/b/../../../evil"}) {
    Fresh();
    const std::vector<FixtureEntry> entries = {
        UnixFile("first/ok.txt", "harmless"), UnixFile(name, "payload")};
    auto result = Extract(entries);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, zip::kErrInsecurePath) << name;
    EXPECT_TRUE(Tree(dest_).empty()) << name;
    EXPECT_EQ(Tree(scratch_), std::vector<std::string>({"book.epub", "out"}))
        << name;
  }
  // Names that look absolute or wander about but stay inside are fine.
  ASSERT_TRUE(Extract({UnixFile("/abs/file", "1"), UnixFile("a/../b", "2"),
                       UnixFile("c//./d", "3")}));
  EXPECT_EQ(Read("abs/file"), "1");
  EXPECT_EQ(Read("b"), "2");
  EXPECT_EQ(Read("c/d"), "3");
}

// Entries that share bytes of the archive (a small archive unpacking to
// many times its size) are refused before anything is written.
TEST_F(UnzipTest, OverlappingEntriesWriteNothing) {
  const std::string data = Noise(20000, 3);
  FixtureEntry shared = UnixFile("OEBPS/copy.jpg", data);
  shared.shares_local_header_of = 1;
  FixtureEntry long_data = UnixFile("OEBPS/long.jpg", data);
  long_data.deflate = false;
  long_data.compressed_size = static_cast<uint32_t>(data.size() + 30);
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
  } cases[] = {
      {"two records, one local header",
       {UnixFile("mimetype", "application/epub+zip"),
        UnixFile("OEBPS/page.jpg", data), shared}},
      {"data running into the next header",
       {UnixFile("mimetype", "application/epub+zip"), long_data,
        UnixFile("OEBPS/next.jpg", data)}},
  };
  for (const auto& c : cases) {
    Fresh();
    auto result = Extract(c.entries);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, zip::kErrOverlap) << c.what;
    EXPECT_TRUE(Tree(dest_).empty()) << c.what;
    EXPECT_EQ(Tree(scratch_), std::vector<std::string>({"book.epub", "out"}))
        << c.what;
  }
}

// A name is used whole: one holding a NUL byte is refused by the system
// call, never cut short to another entry's name.
TEST_F(UnzipTest, NamesHoldingANulByteAreRefusedWhole) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string name;
    std::string want;  // "DEST" stands for the destination directory
  } cases[] = {
      {"in the file name", "OEBPS/p.png\0junk"s,
       "open DEST/OEBPS/p.png\0junk: invalid argument"s},
      {"in a directory name", "OEBPS\0junk/p.png"s,
       "mkdir DEST/OEBPS\0junk: invalid argument"s},
  };
  for (const auto& c : cases) {
    Fresh();
    auto result = Extract({UnixFile("OEBPS/p.png", "the picture"),
                           UnixFile(c.name, "junk"), UnixFile("after", "")});
    ASSERT_FALSE(result) << c.what;
    std::string want = c.want;
    want.replace(want.find("DEST"), 4, dest_);
    EXPECT_EQ(result.error().message, want) << c.what;
    EXPECT_EQ(Read("OEBPS/p.png"), "the picture") << c.what;
    EXPECT_EQ(Tree(dest_), std::vector<std::string>({"OEBPS", "OEBPS/p.png"}))
        << c.what;
  }
}

// A name tens of thousands of directories deep costs time linear in its
// length. Directories are made as far as their path stays shorter than
// PATH_MAX, as path-based calls would: a file entry then fails at the first
// directory beyond, a directory entry ends there without a word.
TEST_F(UnzipTest, DeepNamesTakeLinearTime) {
  constexpr size_t kDepth = 30000;
  std::string deep;
  for (size_t i = 0; i < kDepth; ++i) deep += "a/";
  for (const bool dir_entry : {true, false}) {
    SCOPED_TRACE(dir_entry ? "directory entry" : "file entry");
    Fresh();
    // The first directory whose path is too long.
    std::string too_long = dest_;
    while (too_long.size() < PATH_MAX) too_long += "/a";
    const size_t made = (too_long.size() - dest_.size()) / 2 - 1;
    // As a message quotes it: 4 KiB of it at most.
    const std::string too_long_shown =
        too_long.size() <= 4096
            ? too_long
            : too_long.substr(0, 4096) + "\u2026 (" +
                  std::to_string(too_long.size()) + " bytes)";

    const auto begin = std::chrono::steady_clock::now();
    auto result =
        Extract({dir_entry ? UnixDir(deep) : UnixFile(deep + "f", "x"),
                 UnixFile("after", "x")});
    const auto took = std::chrono::steady_clock::now() - begin;
    if (dir_entry) {
      ASSERT_TRUE(result) << result.error().message.substr(0, 100);
      EXPECT_EQ(Read("after"), "x");
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().message ==
                  "mkdir " + too_long_shown + ": file name too long")
          << result.error().message.substr(0, 100) << "...";
      EXPECT_EQ(ModeOf("after"), 0u);
    }
    // The directories made, counted from the top.
    int fd = open(dest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t depth = 0;
    for (;;) {
      const int next = openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) break;
      close(fd);
      fd = next;
      ++depth;
    }
    close(fd);
    EXPECT_EQ(depth, made);
    // Linear work takes milliseconds; walking every prefix again took many
    // seconds.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// A symbolic link put where a directory was while extraction runs leads
// nowhere: directories are opened from their parents without following
// links, so later entries fail there, or land in the directory that was
// already open, never behind the link.
TEST_F(UnzipTest, LinksPlantedDuringExtractionLeadNowhere) {
  const struct {
    const char* what;
    std::vector<const char*> names;
    size_t before;     // the entry before which the link is planted
    const char* part;  // replaced by a link to the outside
    std::string want;  // the error, "DEST" for the destination; "" for none
    std::vector<std::string> tree;  // left in the destination
  } cases[] = {
      {"on a directory walked again",
       {"a/1", "b/2", "a/3"},
       2,
       "a",
       "mkdir DEST/a: not a directory",
       {"a", "a.old", "a.old/1", "b", "b/2"}},
      {"on a parent of the directory in use",
       {"a/b/1", "a/c/2"},
       1,
       "a",
       "mkdir DEST/a: not a directory",
       {"a", "a.old", "a.old/b", "a.old/b/1"}},
      {"on the directory in use",
       {"a/b/1", "a/b/2"},
       1,
       "a/b",
       "",
       {"a", "a/b", "a/b.old", "a/b.old/1", "a/b.old/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string outside = scratch_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::vector<FixtureEntry> entries;
    for (const char* name : c.names) entries.push_back(UnixFile(name, name));
    UnzipOptions options{.workers = 0};
    options.before_entry = [&](size_t i) {
      if (i != c.before) return;
      const std::string part = dest_ + "/" + c.part;
      ASSERT_EQ(rename(part.c_str(), (part + ".old").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), part.c_str()), 0);
    };
    auto result = Extract(entries, options);
    std::string want = c.want;
    if (!want.empty()) want.replace(want.find("DEST"), 4, dest_);
    EXPECT_EQ(result ? "" : result.error().message, want);
    EXPECT_EQ(testing::ListDir(outside), std::vector<std::string>{});
    EXPECT_EQ(Tree(dest_), c.tree);
  }
}

TEST_F(UnzipTest, DoesNotFollowLinkAlreadyThere) {
  const std::string outside = scratch_ + "/outside";
  testing::WriteFileOrDie(outside, "untouched");
  ASSERT_EQ(symlink(outside.c_str(), (dest_ + "/f").c_str()), 0);
  auto result = Extract({UnixFile("f", "overwritten")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "open " + dest_ + "/f: too many levels of symbolic links");
  EXPECT_EQ(ReadFileOrEmpty(outside), "untouched");
}

TEST_F(UnzipTest, MissingOrBrokenArchive) {
  auto missing = unzip(scratch_ + "/none.epub", dest_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + scratch_ + "/none.epub: no such file or directory");
  testing::WriteFileOrDie(scratch_ + "/text.epub", "just some text");
  auto text = unzip(scratch_ + "/text.epub", dest_);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, zip::kErrFormat);
  EXPECT_TRUE(Tree(dest_).empty());
}

// Packs a real book and checks that it comes back whole.
TEST_F(UnzipTest, ExtractsRealBook) {
  ASSERT_TRUE(unzip(testing::PackBook("haruko-jpeg", scratch_), dest_));
  const std::string original = testing::BooksDir() + "/haruko-jpeg";
  std::vector<std::string> want;
  for (const std::string& name : Tree(original)) {
    if (fs::is_regular_file(original + "/" + name)) want.push_back(name);
  }
  std::vector<std::string> got;
  for (const std::string& name : Tree(dest_)) {
    if (fs::is_regular_file(dest_ + "/" + name)) got.push_back(name);
  }
  ASSERT_EQ(got, want);
  ASSERT_GT(got.size(), 3u);
  for (const std::string& name : want) {
    EXPECT_TRUE(Read(name) == ReadFileOrEmpty(original + "/" + name)) << name;
    EXPECT_EQ(ModeOf(name), S_IFREG | 0644) << name;
  }
}

// No real book counts as overlapping or fails to unpack.
TEST_F(UnzipTest, ExtractsEveryRealBook) {
  size_t books = 0;
  for (const std::string& name : testing::ListDir(testing::BooksDir())) {
    if (!fs::is_directory(testing::BooksDir() + "/" + name)) continue;
    Fresh();
    auto result = unzip(testing::PackBook(name, scratch_), dest_);
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    EXPECT_EQ(Read("mimetype"), "application/epub+zip") << name;
    ++books;
  }
  EXPECT_GE(books, 5u);
}

// However many workers extraction runs, the entries it reads ahead hold at
// most kReadAheadBytes: a book of entries each as large as may be read
// whole costs as little with 64 workers as with two.
TEST_F(UnzipTest, ReadAheadTakesNoMoreMemoryWithMoreWorkers) {
  constexpr size_t kEntries = 12;
  // What a run may take beyond the entries read ahead: threads, zlib.
  constexpr size_t kSlack = size_t{16} << 20;
  for (const size_t workers : {2, 64}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Fresh();
    const std::string zip = scratch_ + "/book.epub";
    {
      std::vector<FixtureEntry> entries;
      for (size_t i = 0; i < kEntries; ++i) {
        entries.push_back(UnixFile("z" + std::to_string(i),
                                   std::string(kWholeEntryLimit, 'a' + i)));
      }
      testing::WriteFileOrDie(zip, BuildZip(entries));
    }
    const testing::PeakMemory memory;
    ASSERT_TRUE(unzip(zip, dest_, UnzipOptions{.workers = workers}));
    if (memory.measuring()) {
      EXPECT_LE(memory.Growth(), kReadAheadBytes + kSlack);
    }
    for (size_t i = 0; i < kEntries; ++i) {
      EXPECT_TRUE(Read("z" + std::to_string(i)) ==
                  std::string(kWholeEntryLimit, 'a' + i))
          << i;
    }
  }
}

// A book of many small entries costs at most 64 bytes an entry besides its
// names, the files' notes in the stream index included, and time linear in
// their number.
TEST_F(UnzipTest, ManyEntriesCostLittleEach) {
  constexpr size_t kFiles = 200000;
  constexpr size_t kPerDirectory = 1000;
  constexpr size_t kBytesPerEntry = 64;
  // What extraction takes whatever the book: threads, buffers, zlib.
  constexpr size_t kFixed = size_t{8} << 20;
  auto name_of = [](size_t i) {
    return "d" + std::to_string(i / kPerDirectory) + "/" + std::to_string(i);
  };
  const std::string zip = scratch_ + "/book.epub";
  size_t count = 0;
  size_t name_bytes = 0;
  {
    std::vector<FixtureEntry> entries;
    for (size_t i = 0; i < kFiles; ++i) {
      if (i % kPerDirectory == 0) {
        entries.push_back(
            UnixDir("d" + std::to_string(i / kPerDirectory) + "/"));
      }
      entries.push_back(UnixFile(name_of(i), std::to_string(i)));
    }
    for (const FixtureEntry& e : entries) name_bytes += e.name.size();
    count = entries.size();
    testing::WriteFileOrDie(zip, BuildZip(entries, /*zip64=*/true));
  }
  zip::StreamIndex index;
  const testing::PeakMemory memory;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(unzip(zip, dest_, UnzipOptions{}, &index));
  const auto took = std::chrono::steady_clock::now() - begin;
  if (memory.measuring()) {
    EXPECT_LE(memory.Growth(), kFixed + kBytesPerEntry * count + name_bytes);
  }
  // Tens of microseconds an entry would be seconds; a cost that grows with
  // the entries before it, minutes.
  EXPECT_LT(took, std::chrono::seconds(30 * INKBINDER_TIME_SCALE));
  EXPECT_EQ(index.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    ASSERT_EQ(Read(name_of(i)), std::to_string(i)) << name_of(i);
  }
}

// The program, run as a user would, with its temporary directory in scratch.
class UnzipProgramTest : public UnzipTest {
 protected:
  testing::RunResult Run(const std::string& input) {
    testing::RunOptions options;
    options.cwd = scratch_;
    options.env = {"TMPDIR=" + tmp()};
    mkdir(tmp().c_str(), 0700);
    return testing::RunInkbinder({input}, options);
  }
  std::string tmp() const { return scratch_ + "/tmp"; }

  // The single extraction directory left behind, which must be empty.
  void ExpectOneEmptyExtractionDir() {
    const auto dirs = testing::ListEpubDirs(tmp());
    ASSERT_EQ(dirs.size(), 1u);
    const std::string dir = tmp() + "/" + dirs[0];
    EXPECT_TRUE(dirs[0].find_first_not_of("0123456789", 4) == std::string::npos)
        << dirs[0];
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0700);
    EXPECT_TRUE(Tree(dir).empty());
  }
};

TEST_F(UnzipProgramTest, FailuresBeforeAnythingIsExtracted) {
  struct Case {
    const char* input;
    std::string bytes;  // written to the input unless empty
    std::string message;
  };
  const Case cases[] = {
      {"missing.epub", "", "open missing.epub: no such file or directory"},
      {"text.epub", "This is not an archive.\n", zip::kErrFormat},
      {"evil.epub",
       BuildZip({UnixFile("mimetype", "application/epub+zip"),
                 UnixFile("../../escaped", "payload")}),
       zip::kErrInsecurePath},
      {"bomb.epub",
       BuildZip({UnixFile("mimetype", "application/epub+zip"),
                 UnixFile("OEBPS/1.jpg", std::string(100000, 'z')),
                 With(UnixFile("OEBPS/2.jpg", std::string(100000, 'z')),
                      [](FixtureEntry& e) { e.shares_local_header_of = 1; }),
                 With(UnixFile("OEBPS/3.jpg", std::string(100000, 'z')),
                      [](FixtureEntry& e) { e.shares_local_header_of = 1; })}),
       zip::kErrOverlap},
  };
  for (const Case& c : cases) {
    Fresh();
    if (!c.bytes.empty()) {
      testing::WriteFileOrDie(scratch_ + "/" + c.input, c.bytes);
    }
    const testing::RunResult r = Run(c.input);
    EXPECT_EQ(r.status, 66) << c.input;
    EXPECT_EQ(r.err, "Converting " + std::string(c.input) + " to cbz...\n" +
                         c.message + "\n");
    EXPECT_EQ(r.out, "");
    ExpectOneEmptyExtractionDir();
    // No output was created and nothing escaped the extraction directory.
    std::vector<std::string> want = {"out", "tmp"};
    if (!c.bytes.empty()) want.push_back(c.input);
    std::sort(want.begin(), want.end());
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(scratch_)) {
      top.push_back(e.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, want) << c.input;
  }
}

}  // namespace
}  // namespace inkbinder
