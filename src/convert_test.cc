#include "convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "base/path.h"
#include "testing/comic_info.h"
#include "testing/deflate_bits.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/scoped_tmpdir.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::BuildEpub;
using testing::RunInkbinder;
using testing::UnixFile;
using testing::WorkIn;

using testing::ScopedTmpdir;

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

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
    EXPECT_TRUE(AllDigits(number)) << *first;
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

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // run in the work directory
  std::string book;               // written as book.epub when not empty
  int status;
  std::string error;  // the last line, $W for the work dir
  bool output_left;   // does out.cbz exist afterwards
};

TEST(ConvertRunTest, FailuresEndInOneLineAndTheirStatus) {
  const std::string missing_page = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         <item id="b" href="b.jpg" media-type="image/jpeg"/></manifest>
         <spine><itemref idref="a"/><itemref idref="b"/></spine></package>)",
      {UnixFile("a.jpg", "a")});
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
       "flate: corrupt input before offset 4",
       false},
      {"missing input",
       {"missing.epub", "-o", "out.cbz"},
       "",
       66,
       "open missing.epub: no such file or directory",
       false},
      {"not a zip",
       {"book.epub", "-o", "out.cbz"},
       "plain text",
       66,
       "zip: not a valid zip file",
       false},
      {"output directory missing",
       {"book.epub", "-o", "no/such/out.cbz"},
       ThreePageBook(),
       73,
       "open no/such/out.cbz: no such file or directory",
       false},
      {"full device",
       {"book.epub", "-o", "/dev/full"},
       ThreePageBook(),
       73,
       "write /dev/full: no space left on device",
       false},
      {"missing page",
       {"book.epub", "-o", "out.cbz"},
       missing_page,
       73,
       "open $W/b.jpg: no such file or directory",
       true},
      {"directory as page",
       {"book.epub", "-o", "out.cbz"},
       dir_page,
       73,
       "read $W/d: is a directory",
       true},
      // Error lines stay one line even when a file name holds a line feed.
      {"page name with a line feed",
       {"book.epub", "-o", "out.cbz"},
       line_feed_page,
       73,
       "open $W/a\\nb.jpg: no such file or directory",
       true},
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
    struct stat st;
    EXPECT_EQ(stat((work + "/out.cbz").c_str(), &st) == 0, c.output_left);
    // Every run leaves exactly one extraction directory behind.
    EXPECT_EQ(testing::ListEpubDirs(work).size(), 1u);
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

// Runs the program on ThreePageBook() as the unprivileged user `nobody`
// (limits and permissions bind only such a user) in the scratch directory
// `work`, opened up so that it can reach it, after `prefix` (e.g.
// "prlimit ..."). Returns its exit status with standard error in `*err`;
// nullopt when this machine cannot switch users.
std::optional<int> RunAsNobody(const std::string& work,
                               const std::string& prefix,
                               const std::string& args, std::string* err) {
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  if (chmod(work.c_str(), 0777) != 0 ||
      chmod(path::Dir(work).c_str(), 0711) != 0) {
    *err = "cannot open up " + work;
    return std::nullopt;
  }
  // The leak checker of sanitizer builds would need a thread of its own.
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && setpriv --reuid=nobody --regid=nogroup --clear-groups " +
          prefix + " env TMPDIR=. ASAN_OPTIONS=detect_leaks=0 " +
          testing::ShellQuote(testing::InkbinderPath()) + " " + args + " 2>&1",
      err);
  if (err->find("setpriv") != std::string::npos) return std::nullopt;
  return status;
}

// When no worker thread can be started (a process limit), the conversion
// still runs, on the main thread alone.
TEST(ConvertRunTest, ConvertsWhenNoThreadCanStart) {
  const std::string work = testing::MakeTempDir();
  std::string err;
  const auto status =
      RunAsNobody(work, "prlimit --nproc=1", "book.epub -o out.cbz", &err);
  if (!status) GTEST_SKIP() << "cannot switch to an unprivileged user: " << err;
  EXPECT_EQ(*status, 0) << err;
  EXPECT_EQ(testing::PythonZipNames(work + "/out.cbz").size(), 4u);
}

// An output directory the user may not write to: the system's error line
// and 73, after the extraction.
TEST(ConvertRunTest, OutputDirectoryWithoutWritePermission) {
  const std::string work = testing::MakeTempDir();
  ASSERT_EQ(mkdir((work + "/locked").c_str(), 0555), 0);
  std::string err;
  const auto status =
      RunAsNobody(work, "", "book.epub -o locked/out.cbz", &err);
  if (!status) GTEST_SKIP() << "cannot switch to an unprivileged user: " << err;
  EXPECT_EQ(*status, 73);
  EXPECT_EQ(err,
            "Converting book.epub to cbz...\n"
            "open locked/out.cbz: permission denied\n");
  EXPECT_EQ(testing::ListEpubDirs(work).size(), 1u);
}

}  // namespace
}  // namespace inkbinder
