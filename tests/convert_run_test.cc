// One conversion as people run it, the built program started as a shell
// starts it: what a run prints and leaves behind on success and after each
// kind of failure, over an older output or not; full disks and file-size
// limits, outputs that are links, devices or pipes, two runs writing one
// output, a book changed during the run, interrupt signals while the pages
// are written and once the output is replaced, a reader of the messages
// that goes away, and runs as the unprivileged user `nobody`, for whom
// permissions and process limits bind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "testing/comic_info.h"
#include "testing/deflate_bits.h"
#include "testing/fs.h"
#include "testing/nobody_dir.h"
#include "testing/peak_memory.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"

namespace inkbinder {
namespace {

using testing::AllDigits;
using testing::BuildEpub;
using testing::RunInkbinder;
using testing::UnixFile;
using testing::WorkIn;

const char kOpf[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>T</dc:title><dc:language>ja</dc:language>
    <dc:contributor opf:role="aut">W</dc:contributor>
  </metadata>
  <manifest>
    <item id="p1" href="p1.xhtml" media-type="application/xhtml+xml"/>
    <item id="i2" href="img/2.jpg" media-type="image/jpeg"/>
    <item id="i3" href="img/3.JPG" media-type="image/jpeg"/>
  </manifest>
  <spine><itemref idref="p1"/><itemref idref="i2"/><itemref idref="i3"/></spine>
</package>)";

std::string ThreePageBook() {
  return BuildEpub(
      "OPS/content.opf", kOpf,
      {UnixFile("OPS/p1.xhtml",
                "<html><body><img src=\"img/1.png\" alt=\"\"/></body></html>"),
       UnixFile("OPS/img/1.png", "first page"),
       UnixFile("OPS/img/2.jpg", "second page"),
       UnixFile("OPS/img/3.JPG", "third page")});
}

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

TEST(ConvertRunTest, SeriesOptionAndOutputPipe) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  std::string out;
  // The writer never seeks, so the archive can go down a pipe.
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && TMPDIR=" + testing::ShellQuote(work) + " " +
          testing::ShellQuote(testing::InkbinderPath()) +
          " book.epub -s Saga -o /dev/stdout 2>/dev/null | cat > piped.cbz",
      &out);
  ASSERT_EQ(status, 0);
  const std::string cbz = work + "/piped.cbz";
  EXPECT_EQ(testing::IndependentReadersVerdict(cbz), "");
  EXPECT_NE(testing::PythonZipRead(cbz, "ComicInfo.xml")
                .find("<Series>Saga</Series>"),
            std::string::npos);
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

TEST(ConvertRunTest, OutputReplacingTheInput) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  const auto run = RunInkbinder({"book.epub", "-o", "book.epub"}, WorkIn(work));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::PythonZipNames(work + "/book.epub").back(),
            "ComicInfo.xml");
}

// A book of `pages` pages of `bytes` of noise each, stored: quick to make
// and to unpack, slow to compress.
std::string NoisyBook(size_t pages, size_t bytes) {
  std::string manifest, spine;
  std::vector<testing::FixtureEntry> files;
  const std::string noise = testing::Noise(bytes);
  for (size_t i = 0; i < pages; ++i) {
    const std::string n = std::to_string(i);
    manifest += "<item id=\"p" + n + "\" href=\"" + n +
                ".jpg\" media-type=\"image/jpeg\"/>";
    spine += "<itemref idref=\"p" + n + "\"/>";
    files.push_back(UnixFile(n + ".jpg", noise));
    files.back().deflate = false;
  }
  return BuildEpub("content.opf",
                   "<package><manifest>" + manifest + "</manifest><spine>" +
                       spine + "</spine></package>",
                   files);
}

// An output there before the run, to be found unchanged after a failure.
constexpr char kOldOutput[] = "yesterday's archive";

// A fresh folder for one run of the program on `book`: the book as
// book.epub, an empty out/ for the output and an empty tmp/ for TMPDIR.
struct RunFolder {
  explicit RunFolder(const std::string& book)
      : work(testing::MakeTempDir()), out(work + "/out"), tmp(work + "/tmp") {
    for (const std::string& dir : {out, tmp}) {
      if (mkdir(dir.c_str(), 0755) != 0) {
        std::cerr << "cannot make test directory " << dir << "\n";
        abort();
      }
    }
    testing::WriteFileOrDie(work + "/book.epub", book);
  }

  // Runs in the folder with TMPDIR on tmp/.
  testing::RunOptions Options() const {
    testing::RunOptions options = WorkIn(work);
    options.env = {"TMPDIR=" + tmp};
    return options;
  }

  const std::string work, out, tmp;
};
constexpr mode_t kOldMode = 0640;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The number of the extraction directory that `err` names under `tmp`,
// "" when there is none.
std::string ExtractionNumber(const std::string& err, const std::string& tmp) {
  const std::string prefix = tmp + "/epub";
  const size_t at = err.find(prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  const size_t to = err.find_first_not_of("0123456789", from);
  return err.substr(from, to - from);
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

// When the book unpacks on the file system the archive is written to and
// that file system fills, the run ends as it would with the book unpacked
// first, whichever of the two took the space first: here the book fits,
// then the archive does not (73, the unpacked book kept), where the
// archive written alongside would have made the book's last file fail.
TEST(ConvertRunTest, SharedFileSystemThatFillsEndsAsUnpackingFirst) {
  std::vector<testing::FixtureEntry> files;
  std::string manifest, spine;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    manifest += "<item id=\"p" + n + "\" href=\"" + n +
                ".jpg\" media-type=\"image/jpeg\"/>";
    spine += "<itemref idref=\"p" + n + "\"/>";
    // Copied as the book holds them: the archive grows as fast as it can.
    files.push_back(UnixFile("OEBPS/" + n + ".jpg", testing::Noise(1 << 20)));
  }
  files.push_back(UnixFile("OEBPS/filler.bin", std::string(5 << 20, 'f')));
  const std::string book =
      BuildEpub("OEBPS/content.opf",
                "<package><manifest>" + manifest + "</manifest><spine>" +
                    spine + "</spine></package>",
                files);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(work + "/book.epub", book);
    ASSERT_EQ(mkdir((work + "/fs").c_str(), 0755), 0);
    testing::ScopedTmpfs fs(work + "/fs", 11 << 20);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a file system (not root)";
    ASSERT_EQ(mkdir((work + "/fs/tmp").c_str(), 0755), 0);
    testing::RunOptions options = WorkIn(work);
    options.env = {"TMPDIR=fs/tmp"};
    const auto run = RunInkbinder({"book.epub", "-o", "fs/o.cbz"}, options);
    EXPECT_EQ(run.status, 73) << run.err;
    EXPECT_TRUE(
        run.err.ends_with("\nwrite fs/o.cbz: no space left on device\n"))
        << run.err;
    EXPECT_EQ(testing::ListDir(work + "/fs"), std::vector<std::string>{"tmp"});
    const auto dirs = testing::ListEpubDirs(work + "/fs/tmp");
    ASSERT_EQ(dirs.size(), 1u);
    struct stat st;
    ASSERT_EQ(
        stat((work + "/fs/tmp/" + dirs[0] + "/OEBPS/filler.bin").c_str(), &st),
        0);
    EXPECT_EQ(st.st_size, 5 << 20);
  }
}

// A file-size limit (ulimit -f) reached while unpacking counts as a full
// disk: the write fails with "file too large" and what was unpacked goes.
// The shell starts the program with SIGXFSZ ignored, so the limit shows as
// an error rather than a signal.
TEST(ConvertRunTest, UnpackingPastTheFileSizeLimitRemovesWhatItUnpacked) {
  const std::string work = testing::MakeTempDir();
  ASSERT_EQ(mkdir((work + "/tmp").c_str(), 0755), 0);
  testing::WriteFileOrDie(work + "/book.epub", NoisyBook(1, 2 << 20));
  std::string err;
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && trap '' XFSZ && ulimit -f 2048 && TMPDIR=tmp " +
          testing::ShellQuote(testing::InkbinderPath()) +
          " book.epub -o out.cbz 2>&1",
      &err);
  EXPECT_EQ(status, 66) << err;
  const std::string number = ExtractionNumber(err, "tmp");
  EXPECT_TRUE(AllDigits(number)) << err;
  EXPECT_TRUE(
      err.ends_with("\nwrite tmp/epub" + number + "/0.jpg: file too large\n"))
      << err;
  EXPECT_EQ(testing::ListDir(work + "/tmp"), std::vector<std::string>{});
  EXPECT_EQ(testing::ListDir(work),
            (std::vector<std::string>{"book.epub", "tmp"}));
}

// An output that is a symbolic link stays one: the file it names gets the
// archive, keeping that file's mode. Devices and the names of open
// descriptors are written in place, as ever.
TEST(ConvertRunTest, LinksDevicesAndDescriptorsAsOutput) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  ASSERT_EQ(mkdir((work + "/lib").c_str(), 0755), 0);
  testing::WriteFileOrDie(work + "/lib/vol1.cbz", kOldOutput);
  ASSERT_EQ(chmod((work + "/lib/vol1.cbz").c_str(), 0604), 0);
  ASSERT_EQ(symlink("lib/vol1.cbz", (work + "/vol1.cbz").c_str()), 0);

  auto run = RunInkbinder({"book.epub", "-o", "vol1.cbz"}, WorkIn(work));
  ASSERT_EQ(run.status, 0) << run.err;
  char target[64] = {};
  EXPECT_EQ(readlink((work + "/vol1.cbz").c_str(), target, sizeof target - 1),
            12);
  EXPECT_STREQ(target, "lib/vol1.cbz");
  EXPECT_EQ(testing::ListDir(work + "/lib"),
            std::vector<std::string>{"vol1.cbz"});
  EXPECT_EQ(ModeOf(work + "/lib/vol1.cbz"), 0604u);
  EXPECT_EQ(testing::IndependentReadersVerdict(work + "/lib/vol1.cbz"), "");

  run = RunInkbinder({"book.epub", "-o", "/dev/null"}, WorkIn(work));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("Output path: /dev/null\n")) << run.err;

  // Standard output sent to a file is written where it stands: the file
  // the shell opened is the one that holds the archive.
  testing::WriteFileOrDie(work + "/piped.cbz", kOldOutput);
  struct stat before, after;
  ASSERT_EQ(stat((work + "/piped.cbz").c_str(), &before), 0);
  ASSERT_EQ(
      testing::RunShell("cd " + testing::ShellQuote(work) + " && " +
                        testing::ShellQuote(testing::InkbinderPath()) +
                        " book.epub -o /dev/stdout >piped.cbz 2>/dev/null"),
      0);
  ASSERT_EQ(stat((work + "/piped.cbz").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::IndependentReadersVerdict(work + "/piped.cbz"), "");
  EXPECT_EQ(
      testing::ListDir(work),
      (std::vector<std::string>{"book.epub", "lib", "piped.cbz", "vol1.cbz"}));
}

// An output that is a pipe whose reader goes away after 100 bytes (a FIFO,
// standard output, another descriptor) ends the run with 73 and the
// system's text, as any failed write does, rather than blocking for ever:
// the program holds no read end of its own.
TEST(ConvertRunTest, PipeOutputWhoseReaderGoesAway) {
  const std::string book = NoisyBook(3, 256 << 10);
  const std::string prog = testing::ShellQuote(testing::InkbinderPath());
  // Each runs the program as `P` with the bounded `timeout`, writing its
  // status into `status` and its messages into `err`.
  const std::string run = "(timeout 60 " + prog + " book.epub -o ";
  const struct {
    const char* what;
    std::string command;
    std::string output;  // as named in the message
  } cases[] = {
      {"standard output",
       run + "/dev/stdout 2>err; echo $? >status) | head -c 100 >/dev/null",
       "/dev/stdout"},
      {"a descriptor",
       run + "/dev/fd/3 3>&1 >/dev/null 2>err; echo $? >status) | "
             "head -c 100 >/dev/null",
       "/dev/fd/3"},
      {"a FIFO",
       "mkfifo fifo && { head -c 100 fifo >/dev/null & " + run +
           "fifo 2>err; echo $? >status); wait; }",
       "fifo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder folder(book);
    ASSERT_EQ(
        testing::RunShell("cd " + testing::ShellQuote(folder.work) +
                          " && TMPDIR=tmp && export TMPDIR && " + c.command),
        0);
    EXPECT_EQ(testing::ReadFileOrEmpty(folder.work + "/status"), "73\n");
    EXPECT_TRUE(testing::ReadFileOrEmpty(folder.work + "/err")
                    .ends_with("\nwrite " + c.output + ": broken pipe\n"))
        << testing::ReadFileOrEmpty(folder.work + "/err");
    EXPECT_EQ(testing::ListDir(folder.out), std::vector<std::string>{});
  }
}

// A FIFO that nobody opens for reading makes the run wait for a reader, as
// any program writing to one does; an interrupt ends that wait with the
// signal's status at once.
TEST(ConvertRunTest, InterruptWhileWaitingForTheReaderOfAFifo) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const RunFolder folder(ThreePageBook());
    const std::string fifo = folder.out + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto running = testing::StartInkbinder({"book.epub", "-o", "out/fifo"},
                                           folder.Options());
    ASSERT_GT(running->pid(), 0);
    EXPECT_EQ(running->ReadErrLine(), "Converting book.epub to cbz...\n");
    // Long enough to be waiting in the open, were it ever to return.
    usleep(300 * 1000);
    int wstatus;
    ASSERT_EQ(waitpid(running->pid(), &wstatus, WNOHANG), 0)
        << "the run did not wait for a reader";
    ASSERT_EQ(kill(running->pid(), signal), 0);
    const auto run = running->Wait();
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(testing::ListDir(folder.out), std::vector<std::string>{"fifo"});
  }
}

// Two runs writing one output at once both succeed, and what is left there
// is a whole archive.
TEST(ConvertRunTest, ConcurrentRunsLeaveAWholeArchive) {
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", NoisyBook(20, 100 << 10));
  auto first =
      testing::StartInkbinder({"book.epub", "-o", "out.cbz"}, WorkIn(work));
  auto second =
      testing::StartInkbinder({"book.epub", "-o", "out.cbz"}, WorkIn(work));
  EXPECT_EQ(first->Wait().status, 0);
  EXPECT_EQ(second->Wait().status, 0);
  EXPECT_EQ(testing::ListDir(work),
            (std::vector<std::string>{"book.epub", "out.cbz"}));
  EXPECT_EQ(testing::IndependentReadersVerdict(work + "/out.cbz"), "");
}

// Runs `program` on ThreePageBook() as the unprivileged user `nobody`
// (limits and permissions bind only such a user) in `work`, both in a
// testing::NobodyDir so that the user can reach them, after `prefix` (e.g.
// "prlimit ..."). Returns its exit status with standard error in `*err`;
// nullopt when this machine cannot switch users.
std::optional<int> RunAsNobody(const std::string& program,
                               const std::string& work,
                               const std::string& prefix,
                               const std::string& args, std::string* err) {
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  // The leak checker of sanitizer builds would need a thread of its own.
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && setpriv --reuid=nobody --regid=nogroup --clear-groups " +
          prefix + " env TMPDIR=. ASAN_OPTIONS=detect_leaks=0 " +
          testing::ShellQuote(program) + " " + args + " 2>&1",
      err);
  if (err->find("setpriv") != std::string::npos) return std::nullopt;
  return status;
}

// When no worker thread can be started (a process limit), the conversion
// still runs, on the main thread alone.
TEST(ConvertRunTest, ConvertsWhenNoThreadCanStart) {
  testing::NobodyDir place;
  const std::string program = place.Program();
  const std::string work = place.MakeWorkDir();
  ASSERT_EQ(place.error(), "");
  std::string err;
  const auto status = RunAsNobody(program, work, "prlimit --nproc=1",
                                  "book.epub -o out.cbz", &err);
  if (!status) GTEST_SKIP() << "cannot switch to an unprivileged user: " << err;
  EXPECT_EQ(*status, 0) << err;
  EXPECT_EQ(testing::PythonZipNames(work + "/out.cbz").size(), 4u);
}

// As an unprivileged user, for whom permissions bind. An output the user
// may not replace fails with the system's line and 73, after the
// extraction, and stays as it was: also a writable file in a directory
// where no new file can be made beside it. The unpacked book is removed
// after success, even when it holds files its owner may not read, and
// kept after a failure.
TEST(ConvertRunTest, AsAnUnprivilegedUser) {
  const std::string no_page =
      BuildEpub("content.opf", R"(<package><manifest/><spine/></package>)",
                {UnixFile("OPS/words.xhtml", "<html/>")});
  const std::string unreadable_file = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      {UnixFile("a.jpg", "page"), UnixFile("secret/locked", "x", 0)});
  const struct {
    const char* what;
    std::function<void(const std::string&)> setup;  // in the work directory
    std::string input;
    std::string output;
    int status;
    std::string line;  // the last line
  } cases[] = {
      {"output directory without write permission",
       [](const std::string& w) { mkdir((w + "/locked").c_str(), 0555); },
       "book.epub", "locked/out.cbz", 73,
       "open locked/out.cbz: permission denied"},
      {"writable output in such a directory",
       [](const std::string& w) {
         mkdir((w + "/locked").c_str(), 0755);
         testing::WriteFileOrDie(w + "/locked/out.cbz", kOldOutput);
         chmod((w + "/locked/out.cbz").c_str(), 0666);
         chmod((w + "/locked").c_str(), 0555);
       },
       "book.epub", "locked/out.cbz", 73,
       "open locked/out.cbz: permission denied"},
      // Without read permission the directory cannot be synced, but it
      // takes the archive.
      {"output directory that may be written but not read",
       [](const std::string& w) {
         mkdir((w + "/wo").c_str(), 0700);
         chmod((w + "/wo").c_str(), 0733);
       },
       "book.epub", "wo/out.cbz", 0, "Output path: wo/out.cbz"},
      {"read-only output",
       [](const std::string& w) {
         testing::WriteFileOrDie(w + "/out.cbz", kOldOutput);
         chmod((w + "/out.cbz").c_str(), 0444);
       },
       "book.epub", "out.cbz", 73, "open out.cbz: permission denied"},
      {"book without pages",
       [&](const std::string& w) {
         testing::WriteFileOrDie(w + "/other.epub", no_page);
         testing::WriteFileOrDie(w + "/out.cbz", kOldOutput);
         chmod((w + "/out.cbz").c_str(), 0666);
       },
       "other.epub", "out.cbz", 73, "No images found in the epub."},
      {"sound book", [](const std::string&) {}, "book.epub", "out.cbz", 0,
       "Output path: out.cbz"},
      {"book holding an unreadable file",
       [&](const std::string& w) {
         testing::WriteFileOrDie(w + "/other.epub", unreadable_file);
       },
       "other.epub", "out.cbz", 0, "Output path: out.cbz"},
  };
  testing::NobodyDir place;
  const std::string program = place.Program();
  ASSERT_EQ(place.error(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = place.MakeWorkDir();
    ASSERT_EQ(place.error(), "");
    c.setup(work);
    const std::string out = work + "/" + c.output;
    // What the output's directory holds, the runs' own files aside.
    auto names = [&] {
      std::vector<std::string> names = testing::ListDir(path::Dir(out));
      std::erase_if(names, [](const std::string& name) {
        return name == "book.epub" || name.starts_with("epub");
      });
      return names;
    };
    const std::vector<std::string> before = names();
    const mode_t mode = ModeOf(out);
    std::string err;
    const auto status =
        RunAsNobody(program, work, "", c.input + " -o " + c.output, &err);
    if (!status) {
      GTEST_SKIP() << "cannot switch to an unprivileged user: " << err;
    }
    EXPECT_EQ(*status, c.status) << err;
    EXPECT_TRUE(err.starts_with("Converting " + c.input + " to cbz...\n"));
    EXPECT_TRUE(err.ends_with("\n" + c.line + "\n")) << err;
    EXPECT_EQ(testing::ListEpubDirs(work).size(), c.status == 0 ? 0u : 1u);
    if (c.status == 0) {
      const auto entries = testing::PythonZipNames(out);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back(), "ComicInfo.xml");
      std::vector<std::string> want = before;
      want.push_back(path::Base(c.output));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names(), want);
      continue;
    }
    EXPECT_EQ(names(), before);
    if (mode != 0) {
      EXPECT_EQ(testing::ReadFileOrEmpty(out), kOldOutput);
      EXPECT_EQ(ModeOf(out), mode);
    }
  }
}

// Calls `done` every millisecond until it holds (true) or the program
// `pid` has ended (false).
bool PollWhileRunning(pid_t pid, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return false;
    }
    usleep(1000);
  }
}

// Polls `dir` until it holds a file other than `known`; false when the
// program `pid` ended first.
bool WaitForNewFile(const std::string& dir, const std::string& known,
                    pid_t pid) {
  return PollWhileRunning(pid, [&] {
    for (const std::string& name : testing::ListDir(dir)) {
      if (name != known) return true;
    }
    return false;
  });
}

// Polls `dir` until a file in it holds at least `size` bytes; false when
// the program `pid` ended first.
bool WaitForFileOfSize(const std::string& dir, off_t size, pid_t pid) {
  return PollWhileRunning(pid, [&] {
    for (const std::string& name : testing::ListDir(dir)) {
      struct stat st;
      if (stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size >= size) {
        return true;
      }
    }
    return false;
  });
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

// SIGINT, SIGQUIT, SIGTERM or SIGHUP while the pages are written: the new
// file goes, the old output and the unpacked book stay, and the program
// dies of the signal, so that a shell loop over books stops there. A signal
// ignored from the start (a background job of a script) changes nothing,
// nor does SIGPIPE, which the program ignores: the run ends with its work.
// Meanwhile the new file is open to its owner alone, though the output
// it replaces is not.
TEST(ConvertRunTest, InterruptedRunLeavesTheOutputAsItWas) {
  // Compressing these pages takes seconds: time enough to be interrupted.
  const std::string book = NoisyBook(3, 20 << 20);
  const struct {
    int sig;
    bool ignored;
    mode_t old_mode;  // the replaced output's
  } cases[] = {{SIGINT, false, 0600},      {SIGQUIT, false, kOldMode},
               {SIGTERM, false, kOldMode}, {SIGHUP, false, 0600},
               {SIGINT, true, 0600},       {SIGPIPE, false, kOldMode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << strsignal(c.sig) << (c.ignored ? ", ignored" : "")
                 << ", over a " << std::oct << c.old_mode << " output");
    const RunFolder folder(book);
    const auto& [work, out, tmp] = folder;
    testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
    ASSERT_EQ(chmod((out + "/out.cbz").c_str(), c.old_mode), 0);
    testing::RunOptions options = folder.Options();
    options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
    options.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT would leave a core file
    if (c.ignored) options.ignored_signals = {c.sig};
    auto running =
        testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
    ASSERT_GT(running->pid(), 0);
    // The new file beside the output shows that the pages are being written.
    ASSERT_TRUE(WaitForNewFile(out, "out.cbz", running->pid()));
    for (const std::string& name : testing::ListDir(out)) {
      if (name != "out.cbz") {
        EXPECT_EQ(ModeOf(out + "/" + name), 0600u) << name;
      }
    }
    ASSERT_EQ(kill(running->pid(), c.sig), 0);
    const auto run = running->Wait();
    EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
    if (c.ignored || c.sig == SIGPIPE) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 4u);
      EXPECT_EQ(ModeOf(out + "/out.cbz"), c.old_mode);
      EXPECT_EQ(testing::ListDir(tmp), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(run.status, 128 + c.sig) << run.err;
    EXPECT_EQ(run.err, "Converting book.epub to cbz...\n");
    EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
    EXPECT_EQ(ModeOf(out + "/out.cbz"), c.old_mode);
    EXPECT_EQ(testing::ListEpubDirs(tmp).size(), 1u);
  }
}

// An interrupt while the archive is written and the rest of the book is
// still unpacking (thousands of small files after the one page): the
// program dies of the signal, the old output stays with nothing beside it,
// and the extraction directory keeps what was unpacked by then.
TEST(ConvertRunTest, InterruptWhileTheBookStillUnpacks) {
  std::vector<testing::FixtureEntry> files;
  files.push_back(UnixFile("0.jpg", testing::Noise(20 << 20)));
  files.back().deflate = false;  // compressed again, slowly
  constexpr size_t kSmallFiles = 30000;
  for (size_t i = 0; i < kSmallFiles; ++i) {
    files.push_back(UnixFile("f/" + std::to_string(i), "x"));
    files.back().deflate = false;
  }
  const std::string book = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="0.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      files);
  const RunFolder folder(book);
  const auto& [work, out, tmp] = folder;
  testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
  testing::RunOptions options = folder.Options();
  options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
  auto running =
      testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
  ASSERT_GT(running->pid(), 0);
  // A megabyte of the page written: the archive is under way.
  ASSERT_TRUE(WaitForFileOfSize(out, 1 << 20, running->pid()));
  ASSERT_EQ(kill(running->pid(), SIGINT), 0);
  const auto run = running->Wait();
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  EXPECT_EQ(run.err, "Converting book.epub to cbz...\n");
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
  EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
  const auto dirs = testing::ListEpubDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  // The unpacking was cut short: not every small file is there.
  EXPECT_LT(testing::ListDir(tmp + "/" + dirs[0] + "/f").size(), kSmallFiles);
}

// When no thread can be started (a process limit), the book is unpacked on
// the main thread, where an interrupt ends the run as promptly as ever
// instead of waiting for the whole book.
TEST(ConvertRunTest, InterruptWhenNoThreadCanStart) {
  constexpr size_t kSmallFiles = 300000;
  std::vector<testing::FixtureEntry> files;
  for (size_t i = 0; i < kSmallFiles; ++i) {
    files.push_back(UnixFile("f/" + std::to_string(i), "x"));
    files.back().deflate = false;
  }
  files.push_back(UnixFile("0.jpg", "page"));
  testing::NobodyDir place;
  const std::string program = place.Program();
  const std::string work = place.MakeWorkDir();
  ASSERT_EQ(place.error(), "");
  testing::WriteFileOrDie(
      work + "/book.epub",
      BuildEpub(
          "content.opf",
          R"(<package><manifest><item id="a" href="0.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
          files));
  constexpr int kCannotSwitch = 77;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As `nobody`, for whom the limit binds: one process, no thread more.
    const rlimit one = {1, 1};
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(work.c_str()) != 0 || !testing::BecomeNobody() ||
        setrlimit(RLIMIT_NPROC, &one) != 0 || null < 0) {
      _exit(kCannotSwitch);
    }
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    setenv("TMPDIR", ".", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(program.c_str(), program.c_str(), "book.epub", "-o", "out.cbz",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // A thousand small files unpacked: the unpacking is under way.
  const bool under_way = PollWhileRunning(pid, [&] {
    const auto dirs = testing::ListEpubDirs(work);
    return !dirs.empty() &&
           testing::ListDir(work + "/" + dirs[0] + "/f").size() >= 1000;
  });
  if (under_way) {
    ASSERT_EQ(kill(pid, SIGINT), 0);
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == kCannotSwitch) {
    GTEST_SKIP() << "cannot switch to an unprivileged user";
  }
  ASSERT_TRUE(under_way) << "the run ended before it was interrupted";
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
  EXPECT_EQ(WTERMSIG(wstatus), SIGINT);
  const double seconds =
      (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  EXPECT_LT(seconds, 1.0 * INKBINDER_TIME_SCALE);
  // The unpacking was cut short.
  const auto dirs = testing::ListEpubDirs(work);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_LT(testing::ListDir(work + "/" + dirs[0] + "/f").size(), kSmallFiles);
}

// A reader of the messages that goes away after the first line (`2>&1 |
// head -n1`) changes nothing in the run: it ends with the status of its
// work and the output that goes with it, the messages that could no longer
// be written dropped, and no new file left beside the output.
TEST(ConvertRunTest, ReaderOfTheMessagesThatGoesAway) {
  // Compressing these pages takes a while: the reader is gone long before
  // the run ends.
  const std::string book = NoisyBook(3, 4 << 20);
  const struct {
    const char* what;
    rlim_t size_limit;  // RLIM_INFINITY: none
    int status;
  } cases[] = {
      {"a successful run", RLIM_INFINITY, 0},
      {"a write past the file-size limit", 8 << 20, 73},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder folder(book);
    const auto& [work, out, tmp] = folder;
    testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
    ASSERT_EQ(chmod((out + "/out.cbz").c_str(), kOldMode), 0);
    testing::RunOptions options = folder.Options();
    options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
    if (c.size_limit != RLIM_INFINITY) {
      options.limits = {{RLIMIT_FSIZE, c.size_limit}};
    }
    auto running =
        testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
    ASSERT_GT(running->pid(), 0);
    EXPECT_EQ(running->ReadErrLine(), "Converting book.epub to cbz...\n");
    running->HangUpErr();
    const auto run = running->Wait();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
    EXPECT_EQ(ModeOf(out + "/out.cbz"), kOldMode);
    if (run.status == 0) {
      EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 4u);
    } else {
      EXPECT_TRUE(testing::ReadFileOrEmpty(out + "/out.cbz") == kOldOutput)
          << "the output changed";
    }
  }
}

// Under an address-space limit (ulimit -v) the pages' buffers, the workers'
// and the unpacking's memory may not be had: whatever the schedule, the run
// converts or fails with 73 (66 while the book is read) and "...: cannot
// allocate memory", never aborts, and leaves the output as it was, with no
// new file beside it.
TEST(ConvertRunTest, AddressSpaceLimitEndsTheRunCleanly) {
  if (testing::Sanitized()) {
    GTEST_SKIP() << "the sanitizers reserve more address space than allowed";
  }
  // Stored pages of random bytes, read whole and compressed on workers.
  const std::string book = NoisyBook(2, 8 << 20);
  size_t failed = 0;
  for (const rlim_t kib : {50000, 70000, 80000, 100000, 150000, 200000}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "ulimit -v " << kib
                   << (existing ? ", over an older output" : ""));
      const RunFolder folder(book);
      const auto& [work, out, tmp] = folder;
      if (existing) testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
      testing::RunOptions options = folder.Options();
      options.limits = {{RLIMIT_AS, kib << 10}, {RLIMIT_CORE, 0}};
      const auto run =
          RunInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
      EXPECT_EQ(
          testing::ListDir(out),
          (run.status == 0 || existing ? std::vector<std::string>{"out.cbz"}
                                       : std::vector<std::string>{}));
      if (run.status == 0) {
        EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 3u);
        continue;
      }
      ++failed;
      EXPECT_TRUE(run.status == 73 || run.status == 66)
          << run.status << run.err;
      EXPECT_TRUE(run.err.ends_with(": cannot allocate memory\n")) << run.err;
      if (existing) {
        EXPECT_TRUE(testing::ReadFileOrEmpty(out + "/out.cbz") == kOldOutput)
            << "the output changed";
      }
    }
  }
  // The lowest limits do leave too little.
  EXPECT_GT(failed, 0u);
}

// Under a file-size limit (ulimit -f) a write past it fails like any other,
// instead of killing the program (SIGXFSZ): writing the archive ends with
// 73, unpacking the book with 66, and the output is as it was.
TEST(ConvertRunTest, FileSizeLimitFailsTheWrite) {
  // Pages of 1 MiB, an archive of over 3 MiB.
  const std::string book = NoisyBook(3, 1 << 20);
  const struct {
    rlim_t limit;
    int status;
    std::string error;  // the last line; $E stands for the extraction dir
  } cases[] = {
      {2 << 20, 73, "write out/out.cbz: file too large"},
      {512 << 10, 66, "write $E/0.jpg: file too large"},
  };
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "limit " << c.limit
                   << (existing ? ", over an older output" : ""));
      const RunFolder folder(book);
      const auto& [work, out, tmp] = folder;
      if (existing) testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
      testing::RunOptions options = folder.Options();
      options.limits = {{RLIMIT_FSIZE, c.limit}, {RLIMIT_CORE, 0}};
      const auto run =
          RunInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
      EXPECT_EQ(run.status, c.status) << run.err;
      // A book that does not fit while unpacking is removed again; one
      // unpacked in full stays after a failure.
      const auto dirs = testing::ListEpubDirs(tmp);
      std::string want = c.error;
      if (const size_t e = want.find("$E"); e != std::string::npos) {
        EXPECT_EQ(dirs.size(), 0u);
        // The message names the removed directory: "epub" and digits.
        const size_t at = run.err.find(tmp + "/epub");
        ASSERT_NE(at, std::string::npos) << run.err;
        const size_t digits = at + tmp.size() + 5;
        const size_t slash = run.err.find('/', digits);
        ASSERT_NE(slash, std::string::npos) << run.err;
        EXPECT_GT(slash, digits);
        want.replace(e, 2, run.err.substr(at, slash - at));
      } else {
        EXPECT_EQ(dirs.size(), 1u);
      }
      EXPECT_EQ(run.err, "Converting book.epub to cbz...\n" + want + "\n");
      if (existing) {
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
        EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
      } else {
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{});
      }
    }
  }
}

// A book of many small files, whose extraction directory takes a while to
// remove once the archive is in place.
std::string ManyFilesBook(size_t files) {
  std::vector<testing::FixtureEntry> entries = {UnixFile("a.jpg", "page")};
  for (size_t i = 0; i < files; ++i) {
    entries.push_back(UnixFile(
        "f/" + std::to_string(i % 100) + "/" + std::to_string(i), "x"));
  }
  return BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      entries);
}

// An interrupt that comes once the new archive has replaced the output
// (here while the unpacked book is removed) is ignored: the run goes on to
// its end and reports success, since the output has changed.
TEST(ConvertRunTest, InterruptOnceTheOutputIsReplaced) {
  const RunFolder folder(ManyFilesBook(20000));
  const auto& [work, out, tmp] = folder;
  testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
  struct stat old_output;
  ASSERT_EQ(stat((out + "/out.cbz").c_str(), &old_output), 0);
  testing::RunOptions options = folder.Options();
  options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
  auto running =
      testing::StartInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
  ASSERT_GT(running->pid(), 0);
  // Waits for the new archive at the output's name, the program still
  // running.
  bool interrupted = false;
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(running->pid()), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
    struct stat now;
    if (stat((out + "/out.cbz").c_str(), &now) == 0 &&
        now.st_ino != old_output.st_ino) {
      interrupted = kill(running->pid(), SIGINT) == 0;
      break;
    }
    usleep(500);
  }
  const auto run = running->Wait();
  EXPECT_TRUE(interrupted) << "the run ended before it could be interrupted";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("Output path: out/out.cbz\n")) << run.err;
  EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz"),
            (std::vector<std::string>{"1.jpg", "ComicInfo.xml"}));
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
  EXPECT_EQ(testing::ListDir(tmp), std::vector<std::string>{});
}

}  // namespace
}  // namespace inkbinder
