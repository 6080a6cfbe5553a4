// Whole conversion runs and what they end with: the exact messages of a
// sound book, the one line and status of each kind of failure, what each
// outcome leaves of the output and of the unpacked book (full disks
// included), and a book changed while it is converted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/comic_info.h"
#include "testing/convert_runs.h"
#include "testing/deflate_bits.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"

namespace inkbinder {
namespace {

using testing::BuildEpub;
using testing::ExtractionNumber;
using testing::kOldMode;
using testing::kOldOutput;
using testing::ModeOf;
using testing::NoisyBook;
using testing::RunFolder;
using testing::RunInkbinder;
using testing::ThreePageBook;
using testing::UnixFile;
using testing::WaitForFileOfSize;
using testing::WorkIn;

TEST(ConvertRunTest, ThreePageBookEndToEnd) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  const auto run = RunInkbinder({"book.epub"}, WorkIn(work));
  EXPECT_EQ(run.err,
            "Converting book.epub to cbz...\n"
            "book.epub successfully converted to CBZ.\n"
            "Output path: book.cbz\n");
  ASSERT_EQ(run.status, 0);
  const std::string cbz = work + "/book.cbz";
  EXPECT_EQ(testing::IndependentReadersVerdict(cbz), "");
  EXPECT_EQ(
      testing::PythonZipNames(cbz),
      (std::vector<std::string>{"1.png", "2.jpg", "3.JPG", "ComicInfo.xml"}));
  EXPECT_EQ(testing::PythonZipRead(cbz, "1.png"), "first page");
  EXPECT_EQ(testing::PythonZipRead(cbz, "3.JPG"), "third page");
  EXPECT_EQ(testing::PythonZipRead(cbz, "ComicInfo.xml"),
            testing::kThreePageComicInfo);
}

// A book whose second page is not in the archive.
std::string MissingPageBook() {
  return BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         <item id="b" href="b.jpg" media-type="image/jpeg"/></manifest>
         <spine><itemref idref="a"/><itemref idref="b"/></spine></package>)",
      {UnixFile("a.jpg", "a")});
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // run in the work directory
  std::string book;               // written as book.epub when not empty
  int status;
  std::string error;  // the last line, $W for the work dir
};

TEST(ConvertRunTest, FailuresEndInOneLineAndTheirStatus) {
  const std::string dir_page = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="d" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      {testing::UnixDir("d/")});
  const std::string line_feed_page =
      BuildEpub("content.opf",
                R"(<package><manifest><item id="a" href="a&#10;b.jpg"
         media-type="image/jpeg"/></manifest>
         <spine><itemref idref="a"/></spine></package>)",
                {});
  // A page stream that libdeflate would decode ("ab" and a length symbol
  // 286, which it takes as 258) but zlib refuses in its fourth byte.
  const testing::LenientStream lenient = testing::LenientStreams()[0];
  testing::FixtureEntry lenient_page = UnixFile("a.jpg", lenient.content);
  lenient_page.raw_data = lenient.stream;
  const std::string lenient_book = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      {lenient_page});
  const FailureCase cases[] = {
      {"page stream that only a lenient decoder takes",
       {"book.epub", "-o", "out.cbz"},
       lenient_book,
       66,
       "flate: corrupt input before offset 4"},
      {"missing input",
       {"missing.epub", "-o", "out.cbz"},
       "",
       66,
       "open missing.epub: no such file or directory"},
      {"not a zip",
       {"book.epub", "-o", "out.cbz"},
       "plain text",
       66,
       "zip: not a valid zip file"},
      {"output directory missing",
       {"book.epub", "-o", "no/such/out.cbz"},
       ThreePageBook(),
       73,
       "open no/such/out.cbz: no such file or directory"},
      {"full device",
       {"book.epub", "-o", "/dev/full"},
       ThreePageBook(),
       73,
       "write /dev/full: no space left on device"},
      {"missing page",
       {"book.epub", "-o", "out.cbz"},
       MissingPageBook(),
       73,
       "open $W/b.jpg: no such file or directory"},
      {"directory as page",
       {"book.epub", "-o", "out.cbz"},
       dir_page,
       73,
       "read $W/d: is a directory"},
      // Error lines stay one line even when a file name holds a line feed.
      {"page name with a line feed",
       {"book.epub", "-o", "out.cbz"},
       line_feed_page,
       73,
       "open $W/a\\nb.jpg: no such file or directory"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = testing::MakeTempDir();
    if (!c.book.empty()) testing::WriteFileOrDie(work + "/book.epub", c.book);
    const auto run = RunInkbinder(c.args, WorkIn(work));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    const std::string first = "Converting " + c.args[0] + " to cbz...\n";
    ASSERT_TRUE(run.err.starts_with(first)) << run.err;
    std::string want = c.error;
    if (const size_t w = want.find("$W"); w != std::string::npos) {
      // Page paths lie inside the run's extraction directory.
      const auto dirs = testing::ListEpubDirs(work);
      ASSERT_EQ(dirs.size(), 1u);
      want.replace(w, 2, work + "/" + dirs[0]);
    }
    EXPECT_EQ(run.err.substr(first.size()), want + "\n");
    // No output, nor any part of it; the one extraction directory stays.
    const auto dirs = testing::ListEpubDirs(work);
    EXPECT_EQ(dirs.size(), 1u);
    std::vector<std::string> want_names = dirs;
    if (!c.book.empty()) want_names.insert(want_names.begin(), "book.epub");
    EXPECT_EQ(testing::ListDir(work), want_names);
  }
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// What each outcome leaves, for a run in a work directory with the book,
// writing out/out.cbz with its extraction directory in tmp/. After a
// failure, at whichever step, an existing output keeps its bytes and mode,
// nothing is left beside it and the unpacked book stays to be looked at,
// unless unpacking it filled the disk: then it goes, as after a success,
// after which only the new output is left, with the mode of the one it
// replaced. The full disks are 1 MiB file systems mounted for the case (as
// root): once for the output, once for TMPDIR.
TEST(ConvertRunTest, WhatEachOutcomeLeaves) {
  const std::string no_page = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="t" href="t.xhtml"
         media-type="application/xhtml+xml"/></manifest>
         <spine><itemref idref="t"/></spine></package>)",
      {UnixFile("t.xhtml", "<html><body><p>Only words.</p></body></html>")});
  const struct {
    const char* what;
    std::string book;
    const char* full;  // the directory on a full disk: "out", "tmp" or none
    int status;
    std::string error;  // the last line; $E stands for the extraction dir
    bool kept = true;   // whether a failure leaves the extraction dir
  } cases[] = {
      {"sound book", ThreePageBook(), "", 0, ""},
      {"no usable page", no_page, "", 73, "No images found in the epub."},
      {"unreadable page", MissingPageBook(), "", 73,
       "open $E/b.jpg: no such file or directory"},
      {"full output disk", NoisyBook(1, 2 << 20), "out", 73,
       "write out/out.cbz: no space left on device"},
      {"full TMPDIR", NoisyBook(1, 2 << 20), "tmp", 66,
       "write $E/0.jpg: no space left on device", false},
  };
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.what << (existing ? ", over an older output" : ""));
      const RunFolder folder(c.book);
      const auto& [work, out, tmp] = folder;
      std::optional<testing::ScopedTmpfs> full;
      if (*c.full != '\0') full.emplace(work + "/" + c.full, 1 << 20);
      if (full && !full->mounted()) {
        std::cerr << "skipped (cannot mount a file system): " << c.what << "\n";
        continue;
      }
      if (existing) {
        testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
        ASSERT_EQ(chmod((out + "/out.cbz").c_str(), kOldMode), 0);
      }
      const auto run =
          RunInkbinder({"book.epub", "-o", "out/out.cbz"}, folder.Options());
      EXPECT_EQ(run.status, c.status) << run.err;
      const auto dirs = testing::ListEpubDirs(tmp);
      EXPECT_EQ(testing::ListDir(tmp), dirs);
      if (c.status == 0) {
        EXPECT_TRUE(dirs.empty());
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
        EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 4u);
        EXPECT_EQ(ModeOf(out + "/out.cbz"),
                  existing ? kOldMode : NewFileMode());
        continue;
      }
      ASSERT_EQ(dirs.size(), c.kept ? 1u : 0u);
      std::string want = c.error;
      if (const size_t e = want.find("$E"); e != std::string::npos) {
        if (c.kept) {
          want.replace(e, 2, tmp + "/" + dirs[0]);
        } else {
          // Gone, but named in the message.
          want.replace(e, 2, tmp + "/epub" + ExtractionNumber(run.err, tmp));
        }
      }
      EXPECT_TRUE(run.err.ends_with("\n" + want + "\n")) << run.err;
      if (existing) {
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
        EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
        EXPECT_EQ(ModeOf(out + "/out.cbz"), kOldMode);
      } else {
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{});
      }
    }
  }
}

// A book changed by another process while its first page, slow to
// compress, is written, after the second page was found to be copied from
// the book's own stream: the run fails as the input's fault, naming the
// book, and leaves no output.
TEST(ConvertRunTest, BookChangedDuringTheRunFails) {
  testing::FixtureEntry slow = UnixFile("0.jpg", testing::Noise(20 << 20));
  slow.deflate = false;
  const std::string book = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="0.jpg" media-type="image/jpeg"/>
         <item id="b" href="1.jpg" media-type="image/jpeg"/></manifest>
         <spine><itemref idref="a"/><itemref idref="b"/></spine></package>)",
      {slow, UnixFile("1.jpg", testing::Noise(200000))});
  const auto layout = testing::InspectZip(book);
  ASSERT_TRUE(layout);
  const testing::EntryLayout& copied = layout->entries.back();
  ASSERT_EQ(copied.central.name, "1.jpg");
  const uint64_t middle =
      copied.local->data_offset + copied.central.compressed_size / 2;
  const struct {
    const char* what;
    std::function<void(const std::string& path)> change;
  } cases[] = {
      {"a byte of the stream rewritten, the times set back",
       [&](const std::string& path) {
         struct stat before;
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const char c = static_cast<char>(book[middle] ^ 1);
         EXPECT_EQ(pwrite(fd, &c, 1, static_cast<off_t>(middle)), 1);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         EXPECT_EQ(futimens(fd, times), 0);
         close(fd);
       }},
      {"cut short inside the stream",
       [&](const std::string& path) {
         ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(middle)), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder folder(book);
    const auto& [work, out, tmp] = folder;
    testing::RunOptions options = folder.Options();
    options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
    auto running =
        testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
    ASSERT_GT(running->pid(), 0);
    // A megabyte of the first page written: the pages ahead have been
    // looked up, and the first one takes a while yet.
    ASSERT_TRUE(WaitForFileOfSize(out, 1 << 20, running->pid()));
    c.change(work + "/book.epub");
    const auto run = running->Wait();
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err,
              "Converting book.epub to cbz...\n"
              "book.epub: changed during the conversion\n");
    EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{});
    EXPECT_EQ(testing::ListEpubDirs(tmp).size(), 1u);
  }
}

}  // namespace
}  // namespace inkbinder
