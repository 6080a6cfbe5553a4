#include "convert.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/remove_tree.h"
#include "testing/books.h"
#include "testing/failing_allocation.h"
#include "testing/fs.h"
#include "testing/scoped_tmpdir.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"
#include "zip/format.h"

namespace inkbinder {
namespace {

using testing::BuildZip;
using testing::FixtureEntry;
using testing::ScopedTmpdir;
using testing::UnixDir;
using testing::UnixFile;

TEST(CreateExtractionDirTest, NameModeAndPlace) {
  const std::string tmp = testing::MakeTempDir();
  const mode_t old_umask = umask(0);
  {
    ScopedTmpdir scoped(tmp.c_str());
    auto first = CreateExtractionDir();
    auto second = CreateExtractionDir();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    const std::string prefix = tmp + "/epub";
    ASSERT_TRUE(first->starts_with(prefix)) << *first;
    const std::string number = first->substr(prefix.size());
    EXPECT_TRUE(testing::AllDigits(number)) << *first;
    EXPECT_LE(std::stoull(number), 0xFFFFFFFFull);
    struct stat st;
    ASSERT_EQ(stat(first->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  umask(old_umask);
}

TEST(CreateExtractionDirTest, EmptyTmpdirMeansSlashTmp) {
  ScopedTmpdir scoped("");
  auto dir = CreateExtractionDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->starts_with("/tmp/epub")) << *dir;
  rmdir(dir->c_str());
}

TEST(CreateExtractionDirTest, TmpdirThatIsAFile) {
  const std::string tmp = testing::MakeTempDir();
  testing::WriteFileOrDie(tmp + "/file", "x");
  ScopedTmpdir scoped((tmp + "/file").c_str());
  auto dir = CreateExtractionDir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().message.starts_with("mkdir " + tmp + "/file/epub"))
      << dir.error().message;
  EXPECT_TRUE(dir.error().message.ends_with(": not a directory"))
      << dir.error().message;
}

// What one conversion leaves: its status and message (the extraction
// directory's name replaced by "$E"), the output folder with each file's
// bytes, and every file of the extraction directory with its size.
struct Outcome {
  int status = 0;
  std::string message;
  std::vector<std::string> out;
  std::vector<std::string> extracted;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "status " << o.status << " \"" << o.message << "\" out:";
  for (const auto& f : o.out) os << " [" << f.substr(0, 40) << "]";
  os << " extracted:";
  for (const auto& f : o.extracted) os << " " << f;
  return os;
}

// The one archive of a successful `outcome` holds `pages`, in order, and
// then ComicInfo.xml.
void ExpectPages(const Outcome& outcome,
                 const std::vector<std::string>& pages) {
  ASSERT_EQ(outcome.out.size(), 1u);
  const std::string cbz = outcome.out[0].substr(outcome.out[0].find(": ") + 2);
  const auto layout = testing::InspectZip(cbz);
  ASSERT_TRUE(layout) << layout.error().message;
  ASSERT_EQ(layout->entries.size(), pages.size() + 1);
  for (size_t i = 0; i < pages.size(); ++i) {
    const testing::EntryLayout& entry = layout->entries[i];
    const auto content = entry.central.method == 0
                             ? Result<std::string>(std::string(entry.data))
                             : testing::InflateRaw(entry.data);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, pages[i]) << "page " << i;
  }
}

std::vector<std::string>* tree_listing = nullptr;
size_t tree_root_length = 0;

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> files;
  tree_listing = &files;
  tree_root_length = root.size();
  nftw(
      root.c_str(),
      [](const char* path, const struct stat* st, int type, struct FTW*) {
        const std::string rel = std::string(path).substr(tree_root_length);
        tree_listing->push_back(type == FTW_F
                                    ? rel + " " + std::to_string(st->st_size)
                                    : rel + "/");
        return 0;
      },
      16, FTW_PHYS);
  std::sort(files.begin(), files.end());
  return files;
}

// Converts `book` into out/out.cbz of a fresh folder (holding "old" there
// first when `over_old`), unpacking into a TMPDIR of its own.
Outcome Convert(const std::string& book, const ConvertOptions& options,
                bool over_old = false) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", book);
  EXPECT_EQ(mkdir((work + "/out").c_str(), 0755), 0);
  EXPECT_EQ(mkdir((work + "/tmp").c_str(), 0755), 0);
  if (over_old) testing::WriteFileOrDie(work + "/out/out.cbz", "old");
  Outcome outcome;
  {
    ScopedTmpdir scoped((work + "/tmp").c_str());
    const auto failure =
        convert(work + "/book.epub", work + "/out/out.cbz", "", options);
    if (failure) {
      outcome.status = failure->code;
      outcome.message = failure->error.message;
    }
  }
  for (const std::string& name : testing::ListDir(work + "/out")) {
    outcome.out.push_back(name + ": " +
                          testing::ReadFileOrEmpty(work + "/out/" + name));
  }
  for (const std::string& dir : testing::ListEpubDirs(work + "/tmp")) {
    const std::string path = work + "/tmp/" + dir;
    for (size_t at; (at = outcome.message.find(path)) != std::string::npos;) {
      outcome.message.replace(at, path.size(), "$E");
    }
    for (const std::string& file : ListTree(path)) {
      outcome.extracted.push_back(file);
    }
  }
  return outcome;
}

ConvertOptions UnpackFirst() {
  ConvertOptions options;
  options.unpack_first = true;
  return options;
}

// Sleeps before the entries named in `slow`, so that a reader that did not
// wait for them would read what came before.
ConvertOptions Overlapped(const std::vector<FixtureEntry>& entries,
                          std::vector<std::string> slow) {
  ConvertOptions options;
  options.unzip.before_entry = [&entries, slow](size_t i) {
    if (std::find(slow.begin(), slow.end(), entries[i].name) != slow.end()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  };
  return options;
}

constexpr char kContainer[] = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OPS/content.opf"
 media-type="application/oebps-package+xml"/></rootfiles></container>)";

// A package listing `pages` (hrefs in OPS/) in its spine.
std::string Opf(const std::vector<std::string>& pages,
                std::string title = "T") {
  std::string manifest, spine;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string id = "p" + std::to_string(i);
    const bool xhtml = pages[i].ends_with(".xhtml");
    manifest += "<item id=\"" + id + "\" href=\"" + pages[i] +
                "\" media-type=\"" +
                (xhtml ? "application/xhtml+xml" : "image/jpeg") + "\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
  }
  return "<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
         title + "</dc:title></metadata><manifest>" + manifest +
         "</manifest><spine>" + spine + "</spine></package>";
}

// The stored "mimetype" entry an EPUB starts with.
FixtureEntry Mimetype() {
  FixtureEntry m = UnixFile("mimetype", "application/epub+zip");
  m.deflate = false;
  return m;
}

FixtureEntry Xhtml(const std::string& name, const std::string& src) {
  return UnixFile(name, "<html><body><img src=\"" + src + "\"/></body></html>");
}

// Whatever order the entries come in, and whatever a later entry of the
// same name changes, the archive is the one written after the whole book is
// unpacked, and so are the status, the message and what is left behind.
TEST(ConvertOverlapTest, LaterEntriesDecideAsIfTheBookWereUnpackedFirst) {
  const FixtureEntry mimetype = Mimetype();
  const FixtureEntry container = UnixFile("META-INF/container.xml", kContainer);
  const std::string big = testing::Noise(3 << 20);
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
    std::vector<std::string> slow;  // entries a careless reader would miss
    int status;
    std::vector<std::string> pages;  // the contents expected, in order
  } cases[] = {
      {"the package document listed twice",
       {mimetype, container, UnixFile("OPS/content.opf", Opf({"a.jpg"})),
        UnixFile("OPS/a.jpg", "A"), UnixFile("OPS/b.jpg", "B"),
        UnixFile("OPS/content.opf", Opf({"b.jpg", "a.jpg"}, "Later"))},
       {"OPS/content.opf"},
       0,
       {"B", "A"}},
      {"a picture listed twice",
       {mimetype, container,
        UnixFile("OPS/content.opf", Opf({"a.jpg", "b.jpg"})),
        UnixFile("OPS/a.jpg", big), UnixFile("OPS/b.jpg", "B"),
        UnixFile("OPS/a.jpg", "later A")},
       {"OPS/a.jpg"},
       0,
       {"later A", "B"}},
      {"an XHTML page listed twice",
       {mimetype, container,
        UnixFile("OPS/content.opf", Opf({"p.xhtml", "b.jpg"})),
        Xhtml("OPS/p.xhtml", "a.jpg"), UnixFile("OPS/a.jpg", "A"),
        UnixFile("OPS/b.jpg", "B"), Xhtml("OPS/p.xhtml", "b.jpg")},
       {"OPS/p.xhtml"},
       0,
       {"B", "B"}},
      {"the container listed twice",
       {mimetype, UnixFile("META-INF/container.xml", "<container/>"),
        UnixFile("OPS/content.opf", Opf({"a.jpg"})), UnixFile("OPS/a.jpg", "A"),
        container},
       {"META-INF/container.xml"},
       0,
       {"A"}},
      {"the documents after the pictures",
       {mimetype, UnixFile("OPS/b.jpg", big), UnixFile("OPS/a.jpg", "A"),
        Xhtml("OPS/p.xhtml", "b.jpg"),
        UnixFile("OPS/content.opf", Opf({"a.jpg", "p.xhtml"})), container},
       {"OPS/content.opf", "META-INF/container.xml"},
       0,
       {"A", big}},
      {"a missing page that a later entry brings",
       {mimetype, container,
        UnixFile("OPS/content.opf", Opf({"a.jpg", "c.jpg"})),
        UnixFile("OPS/a.jpg", big), UnixFile("OPS/c.jpg", "C")},
       {"OPS/c.jpg"},
       0,
       {big, "C"}},
      {"a page that a later directory entry turns into a directory",
       {mimetype, container,
        UnixFile("OPS/content.opf", Opf({"a.jpg", "d.jpg"})),
        UnixFile("OPS/a.jpg", "A"), UnixDir("OPS/d.jpg/")},
       {"OPS/d.jpg/"},
       73,
       {}},
      {"a page beneath a file that a later entry replaces by a directory",
       {mimetype, container,
        UnixFile("OPS/content.opf", Opf({"a.jpg", "d/e.jpg"})),
        UnixFile("OPS/a.jpg", "A"), UnixFile("OPS/d/e.jpg", "E"),
        UnixFile("OPS/d", "now a file")},
       {"OPS/d"},
       66,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string book = BuildZip(c.entries);
    const Outcome first = Convert(book, UnpackFirst());
    const Outcome overlapped = Convert(book, Overlapped(c.entries, c.slow));
    EXPECT_EQ(overlapped, first);
    EXPECT_EQ(first.status, c.status) << first.message;
    if (c.status != 0) continue;
    ExpectPages(first, c.pages);
  }
}

// With every picture taken, too, the pages are those of the book unpacked
// first: the pages' markup, the pictures it names and the cover are read
// once final.
TEST(ConvertOverlapTest, EveryPictureAsIfTheBookWereUnpackedFirst) {
  const FixtureEntry mimetype = Mimetype();
  const FixtureEntry container = UnixFile("META-INF/container.xml", kContainer);
  const std::string big = testing::Noise(3 << 20);
  const std::string cover_opf =
      "<package><manifest><item id=\"p\" href=\"p.xhtml\" "
      "media-type=\"application/xhtml+xml\"/><item id=\"c\" href=\"c.jpg\" "
      "media-type=\"image/jpeg\" properties=\"cover-image\"/></manifest>"
      "<spine><itemref idref=\"p\"/></spine></package>";
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
    std::vector<std::string> slow;
    int status;
    std::vector<std::string> pages;
  } cases[] = {
      {"a page whose later version shows other pictures",
       {mimetype, container, UnixFile("OPS/content.opf", Opf({"p.xhtml"})),
        Xhtml("OPS/p.xhtml", "a.jpg"), UnixFile("OPS/a.jpg", big),
        UnixFile("OPS/b.jpg", "B"),
        UnixFile("OPS/p.xhtml",
                 "<img src=\"b.jpg\"/><img src=\"data:,D\"/><img "
                 "\nsrc=\"a.jpg\"/>")},
       {"OPS/p.xhtml"},
       0,
       {"B", "D", big}},
      {"a cover that a later entry brings",
       {mimetype, container, UnixFile("OPS/content.opf", cover_opf),
        Xhtml("OPS/p.xhtml", "a.jpg"), UnixFile("OPS/a.jpg", big),
        UnixFile("OPS/c.jpg", "C")},
       {"OPS/c.jpg"},
       0,
       {"C", big}},
      {"a picture that a later directory entry makes a directory",
       {mimetype, container, UnixFile("OPS/content.opf", Opf({"p.xhtml"})),
        UnixFile("OPS/p.xhtml", "<img src=\"a.jpg\"/><img src=\"d.jpg\"/>"),
        UnixFile("OPS/a.jpg", big), UnixDir("OPS/d.jpg/")},
       {"OPS/d.jpg/"},
       73,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string book = BuildZip(c.entries);
    ConvertOptions first_options = UnpackFirst();
    first_options.all_pages = true;
    ConvertOptions overlapped_options = Overlapped(c.entries, c.slow);
    overlapped_options.all_pages = true;
    const Outcome first = Convert(book, first_options);
    EXPECT_EQ(Convert(book, overlapped_options), first);
    EXPECT_EQ(first.status, c.status) << first;
    if (c.status != 0) continue;
    ExpectPages(first, c.pages);
  }
}

// An unpacking error wins over whatever the archive met, even once the
// archive has been started: the status says the book could not be read,
// the output stays as it was with nothing beside it, and the extraction
// directory holds what it holds when the book is unpacked first.
TEST(ConvertOverlapTest, UnpackingErrorWinsOverTheArchive) {
  FixtureEntry damaged = UnixFile("OPS/z.bin", testing::Noise(100000));
  damaged.crc32 = 1;
  const FixtureEntry container = UnixFile("META-INF/container.xml", kContainer);
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
  } cases[] = {
      {"after the pages are written",
       {container, UnixFile("OPS/content.opf", Opf({"a.jpg", "b.jpg"})),
        UnixFile("OPS/a.jpg", testing::Noise(2 << 20)),
        UnixFile("OPS/b.jpg", testing::Noise(2 << 20)), damaged}},
      {"while a page is missing",
       {container, UnixFile("OPS/content.opf", Opf({"a.jpg", "gone.jpg"})),
        UnixFile("OPS/a.jpg", testing::Noise(2 << 20)), damaged}},
      {"while the package document is missing",
       {container, UnixFile("OPS/a.jpg", "A"), damaged}},
  };
  for (const auto& c : cases) {
    for (const bool over_old : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.what << (over_old ? ", over an older output" : ""));
      const std::string book = BuildZip(c.entries);
      const Outcome first = Convert(book, UnpackFirst(), over_old);
      // The damaged entry waits until the archive has had time to start
      // and, with a page missing, to fail.
      ConvertOptions options;
      options.unzip.before_entry = [&](size_t i) {
        if (i + 1 == c.entries.size()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      };
      const Outcome overlapped = Convert(book, options, over_old);
      EXPECT_EQ(overlapped, first);
      EXPECT_EQ(first.status, kExitNoInput);
      EXPECT_EQ(first.message, zip::kErrChecksum);
      EXPECT_EQ(first.out, over_old ? std::vector<std::string>{"out.cbz: old"}
                                    : std::vector<std::string>{});
    }
  }
}

// Every real book gives the same archive either way.
TEST(ConvertOverlapTest, RealBooksGiveTheArchiveOfTheBookUnpackedFirst) {
  const std::string books = testing::MakeTempDir();
  for (const std::string& name : testing::ListDir(testing::BooksDir())) {
    struct stat st;
    if (stat((testing::BooksDir() + "/" + name).c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    SCOPED_TRACE(name);
    const std::string book =
        testing::ReadFileOrEmpty(testing::PackBook(name, books));
    const Outcome first = Convert(book, UnpackFirst());
    EXPECT_EQ(Convert(book, ConvertOptions{}), first);
    ConvertOptions all_first = UnpackFirst();
    all_first.all_pages = true;
    ConvertOptions all_overlapped;
    all_overlapped.all_pages = true;
    EXPECT_EQ(Convert(book, all_overlapped), Convert(book, all_first));
  }
}

// A run in which one allocation fails, on whatever thread: it ends as
// without the failure (a thread done without, say), or fails as a run out of
// memory does, with 66 and "read BOOK: cannot allocate memory" while the
// book is read, 73 and "read PAGE: ..." or "write OUTPUT: ..." once the
// output is made, the output folder as it was (no hidden file left) and
// the extraction directory kept. Never an exception, never an abort. Every
// allocation of a run is failed in turn, where they are few enough; of more,
// the first few hundred and then one in a stride.
TEST(ConvertOutOfMemoryTest, EveryFailedAllocationEndsTheRunCleanly) {
  if (!testing::FailingAllocation::Available()) {
    GTEST_SKIP() << "allocations cannot be failed in this build";
  }
  const std::string books = testing::MakeTempDir();
  FixtureEntry mimetype = UnixFile("mimetype", "application/epub+zip");
  mimetype.deflate = false;
  // Over 1 MiB, so that it unpacks on a thread of its own while the pages
  // are read on workers and written.
  FixtureEntry filler = UnixFile("OPS/filler.bin", testing::Noise(1 << 20));
  filler.deflate = false;
  // Enough people and subjects that the lists naming them outgrow their
  // first tables while the full ComicInfo.xml is made.
  std::string people;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    people += "<dc:creator opf:role=\"" + std::string(i % 2 ? "ill" : "aut") +
              "\">Person " + n + "</dc:creator><dc:contributor>Helper " + n +
              "</dc:contributor><dc:subject>Subject " + n + "</dc:subject>";
  }
  std::string opf = Opf({"a.xhtml", "b.jpg"});
  opf.replace(opf.find("<dc:title>"), 0, people);
  opf.replace(opf.find("xmlns:dc="), 0,
              "xmlns:opf=\"http://www.idpf.org/2007/opf\" ");
  ConvertOptions everything;
  everything.all_pages = true;
  everything.full_comicinfo = true;
  const struct {
    const char* what;
    std::string book;
    ConvertOptions options;
  } cases[] = {
      {"a real book",
       testing::ReadFileOrEmpty(testing::PackBook("svg-in-spine", books)),
       {}},
      {"a book unpacked while its pages are written",
       BuildZip(
           {mimetype, UnixFile("META-INF/container.xml", kContainer),
            UnixFile("OPS/content.opf", Opf({"a.xhtml", "b.jpg", "c.jpg"})),
            Xhtml("OPS/a.xhtml", "a.jpg"),
            UnixFile("OPS/a.jpg", testing::Noise(3000)),
            UnixFile("OPS/b.jpg", std::string(5000, 'b')),
            UnixFile("OPS/c.jpg", testing::Noise(70000)), filler}),
       {}},
      {"every picture and the full ComicInfo.xml of a book of many people",
       BuildZip({mimetype, UnixFile("META-INF/container.xml", kContainer),
                 UnixFile("OPS/content.opf", opf),
                 UnixFile("OPS/a.xhtml",
                          "<html><body><img src=\"a.jpg\"/>"
                          "<img src=\"c.jpg\"/></body></html>"),
                 UnixFile("OPS/a.jpg", testing::Noise(3000)),
                 UnixFile("OPS/b.jpg", std::string(5000, 'b')),
                 UnixFile("OPS/c.jpg", testing::Noise(7000))}),
       everything},
  };
  constexpr uint64_t kEvery = 2000;  // all of a run with fewer allocations
  constexpr uint64_t kFirst = 500;   // else these, then a stride
  constexpr uint64_t kRuns = 500;    // about
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = testing::MakeTempDir();
    const std::string book = work + "/book.epub";
    const std::string out = work + "/out";
    const std::string tmp = work + "/tmp";
    const std::string output = out + "/out.cbz";
    testing::WriteFileOrDie(book, c.book);
    // The output folder and TMPDIR made afresh; an older output there when
    // `over_old`. Returns the failure, if any, with what the run counted.
    auto run = [&](uint64_t nth, bool over_old, uint64_t* allocations) {
      (void)RemoveTree(out);
      (void)RemoveTree(tmp);
      EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
      EXPECT_EQ(mkdir(tmp.c_str(), 0755), 0);
      if (over_old) testing::WriteFileOrDie(output, "old");
      ScopedTmpdir scoped(tmp.c_str());
      std::optional<ConvertFailure> failure;
      {
        testing::FailingAllocation failing(nth);
        failure = convert(book, output, "", c.options);
        *allocations = failing.count();
      }
      return failure;
    };
    auto out_files = [&] {
      std::vector<std::string> files;
      for (const std::string& name : testing::ListDir(out)) {
        files.push_back(name + ": " +
                        testing::ReadFileOrEmpty(out + "/" + name));
      }
      return files;
    };

    uint64_t total = 0;
    ASSERT_FALSE(run(0, false, &total).has_value());
    const std::vector<std::string> converted = out_files();
    ASSERT_EQ(testing::ListEpubDirs(tmp).size(), 0u);
    if (c.options.full_comicinfo) {
      // The book's people and subjects all reach the document.
      ASSERT_EQ(converted.size(), 1u);
      const auto layout =
          testing::InspectZip(converted[0].substr(converted[0].find(": ") + 2));
      ASSERT_TRUE(layout) << layout.error().message;
      const auto doc = testing::InflateRaw(layout->entries.back().data);
      ASSERT_TRUE(doc);
      for (const char* name : {"Person 38", "Person 39", "Subject 39"}) {
        EXPECT_NE(doc->find(name), std::string::npos) << name;
      }
    }
    const uint64_t stride =
        total <= kEvery ? 1 : std::max<uint64_t>(1, (total - kFirst) / kRuns);
    size_t failures = 0;
    for (uint64_t nth = 1; nth <= total + 1; nth += nth < kFirst ? 1 : stride) {
      SCOPED_TRACE(::testing::Message()
                   << "allocation " << nth << " of " << total);
      const bool over_old = nth % 8 == 1;  // a replaced file is synced
      uint64_t allocations = 0;
      const auto failure = run(nth, over_old, &allocations);
      const std::vector<std::string> left = out_files();
      const size_t extraction_dirs = testing::ListEpubDirs(tmp).size();
      if (!failure) {
        EXPECT_EQ(left, converted);
        // Removing the unpacked book is given up without a word.
        EXPECT_LE(extraction_dirs, allocations >= nth ? 1u : 0u);
        continue;
      }
      ++failures;
      EXPECT_TRUE(allocations >= nth);
      EXPECT_TRUE(failure->error.message.ends_with(": cannot allocate memory"))
          << failure->error.message;
      EXPECT_EQ(failure->code,
                failure->error.message.starts_with("read " + book + ":")
                    ? kExitNoInput
                    : kExitCantCreate)
          << failure->error.message;
      EXPECT_EQ(left, over_old ? std::vector<std::string>{"out.cbz: old"}
                               : std::vector<std::string>{});
      EXPECT_LE(extraction_dirs, 1u);
      if (::testing::Test::HasFailure()) return;
    }
    // The runs do fail: the failures reach this far.
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
}  // namespace inkbinder
