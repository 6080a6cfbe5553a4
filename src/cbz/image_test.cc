#include "cbz/image.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "gtest/gtest.h"
#include "testing/deflate_bits.h"
#include "testing/fs.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"
#include "unzip.h"
#include "zip/crc32.h"
#include "zip/whole_deflate.h"

namespace inkbinder::cbz {
namespace {

// A fresh directory under $TMPDIR (else /tmp), removed with its content.
class TempDir {
 public:
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/cbz_image_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Put(const std::string& name, const std::string& data) const {
    std::string path = path_ + "/" + name;
    auto file = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(file.has_value());
    if (file) {
      EXPECT_TRUE(file->WriteAll(data.data(), data.size()).has_value());
    }
    return path;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes into an archive file and takes the finished archive apart.
class ArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override { OpenArchive(); }

  // Starts over on a fresh, empty archive file.
  void OpenArchive() {
    writer_.reset();
    auto file =
        File::Open(dir_.Path("out.cbz"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(file.has_value());
    out_ = std::move(*file);
    writer_ = std::make_unique<zip::Writer>(&out_);
  }

  // Finishes the archive and returns its entries' names and contents.
  std::vector<std::pair<std::string, std::string>> FinishAndRead() {
    EXPECT_TRUE(writer_->Finish().has_value());
    auto bytes = ReadWholeFile(dir_.Path("out.cbz"));
    EXPECT_TRUE(bytes.has_value());
    bytes_ = bytes.value_or("");
    auto layout = testing::InspectZip(bytes_);
    EXPECT_TRUE(layout.has_value()) << layout.error().message;
    std::vector<std::pair<std::string, std::string>> entries;
    if (!layout) return entries;
    for (const auto& e : layout->entries) {
      auto data = testing::InflateRaw(e.data);
      EXPECT_TRUE(data.has_value()) << e.central.name;
      entries.emplace_back(e.central.name, data.value_or(""));
    }
    return entries;
  }

  TempDir dir_;
  File out_;
  std::unique_ptr<zip::Writer> writer_;
  std::string bytes_;
};

using CopyImagesTest = ArchiveFixture;

TEST_F(CopyImagesTest, StoresEveryPageInOrderUnderItsNumber) {
  std::mt19937 rng(5);
  std::string big(700 * 1024, '\0');  // spans several read chunks
  for (char& c : big) c = static_cast<char>(rng());
  std::string a = dir_.Put("a.jpeg", "jpeg bytes");
  std::string b = dir_.Put("b.JPG", big);
  std::string c = dir_.Put("c.png", "");
  std::string d = dir_.Put("noext", "raw");
  auto names = CopyImages({a, b, c, a, d}, *writer_);
  ASSERT_TRUE(names.has_value()) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"1.jpeg", "2.JPG", "3.png",
                                              "4.jpeg", "5"}));
  auto entries = FinishAndRead();
  ASSERT_EQ(entries.size(), 5u);
  const std::string want[] = {"jpeg bytes", big, "", "jpeg bytes", "raw"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].first, (*names)[i]);
    EXPECT_TRUE(entries[i].second == want[i]) << entries[i].first;
  }
}

TEST_F(CopyImagesTest, NoPagesIsAnErrorAndWritesNothing) {
  auto names = CopyImages({}, *writer_);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().message, "No images found in the epub.");
  EXPECT_TRUE(FinishAndRead().empty());
}

TEST_F(CopyImagesTest, StopsAtTheFirstUnreadablePage) {
  struct Case {
    const char* label;
    bool make_dir;
    std::string error_op;
  };
  const Case cases[] = {{"missing", false, "open"}, {"folder", true, "read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpenArchive();
    std::string good = dir_.Put("good.jpg", "ok");
    std::string bad = dir_.Path(c.label);
    if (c.make_dir) {
      ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
    }
    std::string after = dir_.Put("after.jpg", "never");
    auto names = CopyImages({good, bad, after}, *writer_);
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(
        names.error().message,
        c.error_op + " " + bad + ": " +
            (c.make_dir ? "is a directory" : "no such file or directory"));
    // Nothing after the failing page was stored. A directory is only found
    // out when reading, after its entry has been started.
    auto entries = FinishAndRead();
    std::vector<std::string> got;
    for (auto& e : entries) got.push_back(e.first);
    if (c.make_dir) {
      EXPECT_EQ(got, (std::vector<std::string>{"1.jpg", "2"}));
    } else {
      EXPECT_EQ(got, (std::vector<std::string>{"1.jpg"}));
    }
  }
}

// Everything about an entry that must not depend on how its page was
// compressed: all but the compressed bytes and the offsets they shift.
struct EntryFacts {
  std::string name;
  uint16_t version_made_by, version_needed, flags, method;
  uint32_t crc32;
  uint64_t uncompressed_size;
  uint32_t local_crc32, local_compressed_size, local_uncompressed_size;
  uint16_t local_flags, local_method;
  uint32_t descriptor_crc32;
  uint64_t descriptor_uncompressed_size;
  std::string data;
  bool operator==(const EntryFacts&) const = default;
};

// Copies `pages` with `options` into a fresh archive in `dir`; returns the
// names or the error, and the facts of the entries in the archive, which
// is finished after the copy whether it failed or not.
std::pair<Result<std::vector<std::string>>, std::vector<EntryFacts>> CopyWith(
    const TempDir& dir, const std::vector<std::string>& pages,
    const CopyOptions& options) {
  const std::string path = dir.Path("copy.cbz");
  auto out = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(out.has_value());
  if (!out) return {Fail("no archive"), {}};
  zip::Writer writer(&*out);
  auto names = CopyImages(pages, writer, options);
  EXPECT_TRUE(writer.Finish().has_value());
  auto bytes = ReadWholeFile(path);
  EXPECT_TRUE(bytes.has_value());
  const std::string archive = bytes.value_or("");  // the layout points here
  auto layout = testing::InspectZip(archive);
  EXPECT_TRUE(layout.has_value()) << layout.error().message;
  std::vector<EntryFacts> facts;
  if (!layout) return {names, facts};
  for (const auto& e : layout->entries) {
    const auto& c = e.central;
    EXPECT_TRUE(e.local && e.descriptor) << c.name;
    if (!e.local || !e.descriptor) continue;
    auto data = testing::InflateRaw(e.data);
    EXPECT_TRUE(data.has_value()) << c.name << ": " << data.error().message;
    facts.push_back({c.name, c.version_made_by, c.version_needed, c.flags,
                     c.method, c.crc32, c.real_uncompressed_size,
                     e.local->crc32, e.local->compressed_size,
                     e.local->uncompressed_size, e.local->flags,
                     e.local->method, e.descriptor->crc32,
                     e.descriptor->uncompressed_size, data.value_or("")});
  }
  return {names, facts};
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// However pages are spread over threads and whichever way each is
// compressed, the archive holds the same entries: the reference streams
// every page through the writer on the calling thread.
TEST(CopyImagesOptionsTest, WholeAndStreamedPagesMakeTheSameEntries) {
  TempDir dir;
  std::string text;
  while (text.size() < 300000) text += "panel " + std::to_string(text.size());
  std::vector<std::string> pages = {
      dir.Put("empty.png", ""),
      dir.Put("tiny.jpg", "x"),
      dir.Put("noise.jpg", RandomBytes(700 * 1024, 1)),
      dir.Put("text.jpeg", text),
      dir.Put("one-k.jpg", RandomBytes(1000, 2)),
      dir.Put("just-over.jpg", RandomBytes(1001, 3)),
  };
  for (int i = 0; i < 14; ++i) {
    pages.push_back(dir.Put("p" + std::to_string(i) + ".jpg",
                            RandomBytes(static_cast<size_t>(i) * 3001, i)));
  }
  // Files listed again: in runs of a page read whole, of one streamed
  // (with the smaller limits) and of an empty one, and apart.
  for (size_t k : {2, 3, 3, 3, 2, 2, 0, 0, 1, 3}) pages.push_back(pages[k]);

  auto [want_names, want] =
      CopyWith(dir, pages, {.workers = 0, .whole_page_limit = 0});
  ASSERT_TRUE(want_names.has_value()) << want_names.error().message;
  ASSERT_EQ(want.size(), pages.size());
  EXPECT_EQ(want[2].data.size(), 700u * 1024);
  EXPECT_EQ(want[3].data, text);

  const CopyOptions cases[] = {
      {.workers = 0, .whole_page_limit = kWholePageLimit},
      {.workers = 1, .whole_page_limit = kWholePageLimit},
      {.workers = 3, .whole_page_limit = 1000},  // some whole, some streamed
      {.workers = 2, .whole_page_limit = kWholePageLimit},
      {.workers = 8, .whole_page_limit = 0},
  };
  for (const CopyOptions& o : cases) {
    SCOPED_TRACE(::testing::Message()
                 << o.workers << " workers, limit " << o.whole_page_limit);
    auto [names, got] = CopyWith(dir, pages, o);
    ASSERT_TRUE(names.has_value()) << names.error().message;
    EXPECT_EQ(*names, *want_names);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(got[i] == want[i]) << want[i].name;
    }
  }
}

// A page in the middle that cannot be read: the pages before it are in the
// archive, its error is the one reported, and nothing after it is written,
// however many pages the workers had prepared beyond it.
TEST(CopyImagesOptionsTest, FirstFailingPageInOrderWins) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
  std::vector<std::string> pages;
  for (int i = 0; i < 30; ++i) {
    pages.push_back(
        dir.Put("p" + std::to_string(i) + ".jpg", RandomBytes(20000 + i, i)));
  }
  struct Case {
    const char* what;
    std::string bad;    // put at index 12
    std::string later;  // a second bad page, at index 14
    std::string want;
    std::vector<std::string> entries_after_good;  // after 01.jpg..12.jpg
  };
  const Case cases[] = {
      {"missing",
       dir.Path("gone.jpg"),
       dir.Path("folder"),
       "open " + dir.Path("gone.jpg") + ": no such file or directory",
       {}},
      // A page that opens but cannot be read leaves its entry started.
      {"folder",
       dir.Path("folder"),
       dir.Path("gone.jpg"),
       "read " + dir.Path("folder") + ": is a directory",
       {"13"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths = pages;
    paths[12] = c.bad;
    paths[14] = c.later;
    for (size_t workers : {0, 1, 2, 5}) {
      for (size_t limit : {kWholePageLimit, size_t{0}}) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << workers
                                          << " workers, limit " << limit);
        auto [names, got] = CopyWith(
            dir, paths, {.workers = workers, .whole_page_limit = limit});
        ASSERT_FALSE(names.has_value());
        EXPECT_EQ(names.error().message, c.want);
        std::vector<std::string> want_names;
        for (int i = 1; i <= 12; ++i) {
          want_names.push_back((i < 10 ? "0" : "") + std::to_string(i) +
                               ".jpg");
        }
        for (const auto& n : c.entries_after_good) want_names.push_back(n);
        std::vector<std::string> got_names;
        for (const auto& f : got) got_names.push_back(f.name);
        EXPECT_EQ(got_names, want_names);
        for (size_t i = 0; i < 12 && i < got.size(); ++i) {
          EXPECT_EQ(got[i].data, RandomBytes(20000 + i, i)) << i;
        }
      }
    }
  }
}

// A raw Deflate stream of `data` in stored blocks of `block` bytes: five
// bytes of overhead each.
std::string StoredBlocks(const std::string& data, size_t block) {
  testing::DeflateBits bits;
  for (size_t at = 0; at < data.size() || at == 0; at += block) {
    const size_t n = std::min(block, data.size() - at);
    bits.Header(at + n >= data.size(), 0).Bits(0, 5);
    bits.Bits(static_cast<uint32_t>(n), 16).Bits(static_cast<uint32_t>(~n), 16);
    for (size_t i = 0; i < n; ++i) {
      bits.Bits(static_cast<unsigned char>(data[at + i]), 8);
    }
  }
  return bits.Finish();
}

// Pages extracted from a book are stored by copying the book's own stream
// when both are as they were; any page changed since, or whose stream is
// not a clean, compact one, is compressed from its file.
TEST(CopyImagesStreamsTest, CopiesOnlyStreamsOfUnchangedPages) {
  const std::string noise = RandomBytes(50000, 11);
  std::string text;
  while (text.size() < 40000) text += "panel " + std::to_string(text.size());
  auto with = [](testing::FixtureEntry e, auto change) {
    change(e);
    return e;
  };
  const std::string text_stream = [&] {
    const std::string z = testing::BuildZip({testing::UnixFile("f", text)});
    const auto layout = testing::InspectZip(z);
    return std::string(layout->entries[0].data);
  }();
  struct Case {
    testing::FixtureEntry entry;
    std::function<void(const std::string& path)> change;  // after extraction
    bool copied;
  };
  const std::vector<Case> cases = {
      {testing::UnixFile("same.jpg", noise), nullptr, true},
      {testing::UnixFile("text.jpg", text), nullptr, true},
      {testing::UnixFile("grown.jpg", noise),
       [](const std::string& p) {
         auto f = File::Open(p, O_WRONLY | O_APPEND);
         ASSERT_TRUE(f && f->WriteAll("!", 1));
       },
       false},
      {testing::UnixFile("rewritten.jpg", noise),
       [&](const std::string& p) {
         testing::WriteFileOrDie(p, RandomBytes(noise.size(), 12));
         const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
       },
       false},
      {testing::UnixFile("replaced.jpg", noise),
       [](const std::string& p) {
         testing::WriteFileOrDie(p + ".new", "a new page");
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       },
       false},
      {with(testing::UnixFile("stray.jpg", text),
            [&](testing::FixtureEntry& e) {
              e.raw_data = text_stream + "stray bytes";
            }),
       nullptr, false},
      {with(testing::UnixFile("stored.jpg", noise),
            [](testing::FixtureEntry& e) { e.deflate = false; }),
       nullptr, false},
      {with(testing::UnixFile("bloated.jpg", noise),
            [&](testing::FixtureEntry& e) {
              e.raw_data = StoredBlocks(noise, 400);  // 1.25% larger
            }),
       nullptr, false},
      {with(testing::UnixFile("just-compact.jpg", noise),
            [&](testing::FixtureEntry& e) {
              e.raw_data = StoredBlocks(noise, 600);  // 0.83% larger
            }),
       nullptr, true},
  };
  std::vector<testing::FixtureEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  for (size_t workers : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    TempDir dir;
    const std::string book = dir.Put("book.epub", testing::BuildZip(entries));
    const std::string dest = dir.Path("x");
    zip::StreamIndex streams;
    ASSERT_TRUE(unzip(book, dest, {.workers = workers}, &streams));
    std::vector<std::string> pages;
    std::vector<size_t> which;  // the case of each page
    for (const Case& c : cases) {
      which.push_back(pages.size());
      pages.push_back(dest + "/" + c.entry.name);
      if (c.change) c.change(pages.back());
    }
    // Pages listed again: in runs (a copied stream, a page compressed
    // whole) and apart.
    for (size_t k : {0, 0, 0, 1, 1, 6, 6, 0, 2, 2}) {
      which.push_back(k);
      pages.push_back(pages[k]);
    }

    const std::string path = dir.Path("out.cbz");
    auto out = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(out);
    zip::Writer writer(&*out);
    auto names = CopyImages(pages, writer, {.workers = workers}, &streams);
    ASSERT_TRUE(names) << names.error().message;
    ASSERT_TRUE(writer.Finish());
    const std::string cbz = ReadWholeFile(path).value_or("");
    const std::string epub = ReadWholeFile(book).value_or("");
    auto cbz_layout = testing::InspectZip(cbz);
    auto epub_layout = testing::InspectZip(epub);
    ASSERT_TRUE(cbz_layout && epub_layout);
    ASSERT_EQ(cbz_layout->entries.size(), pages.size());
    zip::BufferCompressor level5(zip::kDeflateLevel);
    for (size_t i = 0; i < pages.size(); ++i) {
      const Case& c = cases[which[i]];
      SCOPED_TRACE(c.entry.name);
      const auto& got = cbz_layout->entries[i];
      const std::string page = ReadWholeFile(pages[i]).value_or("");
      auto inflated = testing::InflateRaw(got.data);
      ASSERT_TRUE(inflated) << inflated.error().message;
      EXPECT_TRUE(*inflated == page);
      EXPECT_EQ(got.central.crc32, zip::Crc32(0, page.data(), page.size()));
      std::string fresh;
      ASSERT_TRUE(level5.Compress(page, fresh));
      const std::string_view own = epub_layout->entries[which[i]].data;
      if (c.copied) {
        EXPECT_TRUE(got.data == own) << "not the book's stream";
      } else {
        EXPECT_TRUE(got.data == fresh) << "not compressed from the file";
      }
    }
  }
}

// A book changed after its pages were extracted and looked up, before
// their streams are copied: whatever the change, the copy fails naming the
// book, rather than storing bytes that were never verified. The index is
// given the changed book's status, as when the change comes between the
// lookup (on a worker, pages ahead) and the copy, or through a shared
// mapping, which may leave the book's times alone.
TEST(CopyImagesStreamsTest, ABookChangedBeforeTheCopyFailsIt) {
  const std::string first = RandomBytes(300000, 21);  // beyond one piece
  const std::string second = RandomBytes(50000, 22);
  const std::vector<testing::FixtureEntry> entries = {
      testing::UnixFile("a.jpg", first), testing::UnixFile("b.jpg", second)};
  const std::string bytes = testing::BuildZip(entries);
  const auto layout = testing::InspectZip(bytes);
  ASSERT_TRUE(layout);
  // The second page's stream in the book.
  const uint64_t at = layout->entries[1].local->data_offset;
  const uint64_t length = layout->entries[1].central.compressed_size;
  auto flip = [](char& c) { c = static_cast<char>(c ^ 0x20); };
  struct Case {
    const char* what;
    std::function<void(const std::string& book)> change;
  };
  const Case cases[] = {
      {"one byte rewritten in place, its times set back",
       [&](const std::string& book) {
         struct stat before;
         ASSERT_EQ(stat(book.c_str(), &before), 0);
         auto f = File::Open(book, O_WRONLY);
         ASSERT_TRUE(f);
         char c = bytes[at + length / 2];
         flip(c);
         ASSERT_EQ(pwrite(f->fd(), &c, 1, at + length / 2), 1);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(futimens(f->fd(), times), 0);
       }},
      {"cut short inside the stream",
       [&](const std::string& book) {
         ASSERT_EQ(truncate(book.c_str(), at + length / 2), 0);
       }},
      {"written through a shared mapping",
       [&](const std::string& book) {
         auto f = File::Open(book, O_RDWR);
         ASSERT_TRUE(f);
         void* map = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE,
                          MAP_SHARED, f->fd(), 0);
         ASSERT_NE(map, MAP_FAILED);
         flip(static_cast<char*>(map)[at + length - 1]);
         ASSERT_EQ(munmap(map, bytes.size()), 0);
       }},
      {"overwritten with another book, as cp does",
       [&](const std::string& book) {
         const std::string other = testing::BuildZip(
             {testing::UnixFile("a.jpg", RandomBytes(300000, 23)),
              testing::UnixFile("b.jpg", RandomBytes(50000, 24))});
         auto f = File::Open(book, O_WRONLY | O_TRUNC);
         ASSERT_TRUE(f && f->WriteAll(other.data(), other.size()));
       }},
  };
  for (const Case& c : cases) {
    for (size_t workers : {size_t{0}, size_t{2}}) {
      SCOPED_TRACE(::testing::Message()
                   << c.what << ", " << workers << " workers");
      TempDir dir;
      const std::string book = dir.Put("book.epub", bytes);
      const std::string dest = dir.Path("x");
      zip::StreamIndex streams;
      ASSERT_TRUE(unzip(book, dest, {.workers = workers}, &streams));
      c.change(book);
      auto changed = File::Open(book, O_RDONLY);
      ASSERT_TRUE(changed && streams.SetArchive(*changed));
      const std::vector<std::string> pages = {dest + "/a.jpg", dest + "/b.jpg"};
      // Both pages are still found; only their copy can tell.
      for (const std::string& page : pages) {
        struct stat st;
        ASSERT_EQ(stat(page.c_str(), &st), 0);
        ASSERT_TRUE(streams.Find(st)) << page;
      }
      auto out =
          File::Open(dir.Path("out.cbz"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_TRUE(out);
      zip::Writer writer(&*out);
      auto names = CopyImages(pages, writer, {.workers = workers}, &streams);
      ASSERT_FALSE(names) << "the changed book was copied";
      EXPECT_EQ(names.error().message,
                book + ": changed during the conversion");
      EXPECT_TRUE(writer.source_changed());
      EXPECT_FALSE(writer.Finish());
    }
  }
}

TEST(CopyFileTest, ReturnsTheWritersError) {
  TempDir dir;
  std::mt19937 rng(9);
  std::string data(400 * 1024, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  std::string page = dir.Put("page.jpg", data);
  auto full = File::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value());
  zip::Writer writer(&*full);
  auto ok = copyFile(page, "1.jpg", writer);
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "write /dev/full: no space left on device");
}

// Each page's facts, however it is copied (read whole, streamed, its stream
// copied; again in a run or apart): its bytes, its header's size and
// whether it is a double page of the book, the header read from the start
// of the file even when a JPEG's frame follows a segment larger than the
// page limit.
TEST(CopyImagesFactsTest, BytesAndSizeOfEveryPageHoweverItIsCopied) {
  auto be = [](uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) +
                          "IHDR" + be(30, 4) + be(40, 4) +
                          RandomBytes(5000, 21);
  const std::string jpeg = "\xff\xd8\xff\xe1" + be(60002, 2) +
                           RandomBytes(60000, 22) + "\xff\xc0" + be(17, 2) +
                           "\x08" + be(9, 2) + be(7, 2) + RandomBytes(9, 23) +
                           RandomBytes(3000, 24);
  const std::string gif =
      std::string("GIF89a\x05\x00\x03\x00", 10) + RandomBytes(2000, 25);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.png", png},
      {"b.jpg", jpeg},
      {"c.gif", gif},
      {"d.jpg", "not a picture"},
      {"e.png", ""}};
  const std::vector<PictureSize> sizes = {{30, 40}, {7, 9}, {5, 3}, {}, {}};
  const std::vector<size_t> order = {0, 1, 1, 2, 3, 0, 4, 2, 2, 1, 0};

  std::vector<testing::FixtureEntry> entries;
  for (const auto& [name, data] : files) {
    entries.push_back(testing::UnixFile(name, data));
  }
  TempDir dir;
  const std::string book = dir.Put("book.epub", testing::BuildZip(entries));
  zip::StreamIndex streams;
  ASSERT_TRUE(unzip(book, dir.Path("x"), {.workers = 0}, &streams));
  std::vector<std::string> pages;
  std::vector<PageFacts> want;
  for (size_t k : order) {
    pages.push_back(dir.Path("x/" + files[k].first));
    // The GIF, wider than tall in a book of pages taller than wide, is a
    // double page.
    want.push_back({files[k].second.size(), sizes[k], k == 2});
  }
  for (bool with_streams : {false, true}) {
    for (const CopyOptions& base : {
             CopyOptions{.workers = 0, .whole_page_limit = kWholePageLimit},
             CopyOptions{.workers = 2, .whole_page_limit = 1000},
             CopyOptions{.workers = 3, .whole_page_limit = 0},
         }) {
      SCOPED_TRACE(::testing::Message()
                   << base.workers << " workers, limit "
                   << base.whole_page_limit << ", streams " << with_streams);
      std::vector<PageFacts> facts = {PageFacts{1, {1, 1}}};  // replaced
      CopyOptions options = base;
      options.facts = &facts;
      auto out =
          File::Open(dir.Path("out.cbz"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_TRUE(out);
      zip::Writer writer(&*out);
      auto names =
          CopyImages(pages, writer, options, with_streams ? &streams : nullptr);
      ASSERT_TRUE(names) << names.error().message;
      EXPECT_EQ(facts, want);
    }
  }
}

// Pages that are pieces of one file (the data: pictures of a book) make
// the entries and facts the same bytes make as files of their own, whether
// small ones in a row go through the writer's own hands, larger ones
// through the workers, whole or streamed, alone or in runs, between file
// pages.
TEST(CopyImagesPiecesTest, PiecesMakeTheEntriesTheirBytesWould) {
  auto be = [](uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  auto png = [&](uint32_t w, uint32_t h, size_t padding) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(w, 4) +
           be(h, 4) + RandomBytes(padding, w);
  };
  TempDir dir;
  // Piece bytes, one after the other in one file.
  std::vector<std::string> bytes = {png(3, 4, 10), png(5, 6, 6000), "x",
                                    png(7, 8, 70000)};
  for (int i = 0; i < 300; ++i) bytes.push_back(png(i + 1, 2, i % 50));
  std::string all;
  Pages pages;
  pages.Extensions = {".png", ""};
  for (size_t k = 0; k < bytes.size(); ++k) {
    pages.Pieces.push_back({.offset = all.size(),
                            .size = bytes[k].size(),
                            .extension = static_cast<uint8_t>(k == 2)});
    all += bytes[k];
  }
  auto piece_file = File::Open(dir.Put("pieces", all), O_RDONLY);
  ASSERT_TRUE(piece_file);
  pages.PieceFile = std::make_shared<File>(*std::move(piece_file));
  pages.Paths = {dir.Put("f.png", png(9, 9, 3000))};
  // The same pages, each piece as a file of its own.
  std::vector<std::string> files;
  auto add_piece = [&](size_t k) {
    pages.Order.push_back(Pages::kPiece | static_cast<uint32_t>(k));
    files.push_back(dir.Put(
        "piece" + std::to_string(k) + (k == 2 ? "" : ".png"), bytes[k]));
  };
  auto add_file = [&] {
    pages.Order.push_back(0);
    files.push_back(pages.Paths[0]);
  };
  for (size_t k : {0, 0, 1, 2, 2, 3, 3}) add_piece(k);
  add_file();
  for (size_t k = 4; k < bytes.size(); ++k) add_piece(k);
  add_file();
  for (size_t k : {1, 0, 3}) add_piece(k);

  for (const CopyOptions& base : {
           CopyOptions{.workers = 0, .whole_page_limit = kWholePageLimit},
           CopyOptions{.workers = 2, .whole_page_limit = 1000},
           CopyOptions{.workers = 3, .whole_page_limit = 0},
       }) {
    SCOPED_TRACE(::testing::Message() << base.workers << " workers, limit "
                                      << base.whole_page_limit);
    std::vector<PageFacts> want_facts, got_facts;
    CopyOptions options = base;
    options.facts = &want_facts;
    auto [want_names, want] = CopyWith(dir, files, options);
    ASSERT_TRUE(want_names) << want_names.error().message;

    const std::string path = dir.Path("pieces.cbz");
    auto out = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(out);
    zip::Writer writer(&*out);
    options.facts = &got_facts;
    auto names = CopyImages(pages, writer, options, nullptr);
    ASSERT_TRUE(names) << names.error().message;
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(*names, *want_names);
    EXPECT_EQ(got_facts, want_facts);
    const std::string archive = ReadWholeFile(path).value_or("");
    auto layout = testing::InspectZip(archive);
    ASSERT_TRUE(layout) << layout.error().message;
    ASSERT_EQ(layout->entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(layout->entries[i].central.name, want[i].name);
      EXPECT_EQ(testing::InflateRaw(layout->entries[i].data).value_or("?"),
                want[i].data)
          << want[i].name;
    }
  }
}

}  // namespace
}  // namespace inkbinder::cbz
