// Names holding a NUL byte, in the archive or in a page, are taken whole by
// the whole program: the system refuses them, the run fails with the name
// printed whole, the NUL byte as "\x00", and the part before the NUL is
// never acted on in its place. Names too long to open fail the same way,
// their paths quoted up to 4 KiB as printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/excerpt.h"
#include "testing/fs.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using namespace std::string_literals;
using testing::UnixFile;

constexpr char kOpf[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>Names</dc:title>
  </metadata>
  <manifest>
    <item id="p" href="page.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="p"/></spine>
</package>)";

// A book whose one page shows `src`, with the files `extra` besides.
std::string Book(const std::string& src,
                 const std::vector<testing::FixtureEntry>& extra) {
  std::vector<testing::FixtureEntry> files = {
      UnixFile("OEBPS/page.xhtml",
               "<html><body><img src=\"" + src + "\"/></body></html>"),
      UnixFile("OEBPS/a.png", "the picture")};
  files.insert(files.end(), extra.begin(), extra.end());
  return testing::BuildEpub("OEBPS/content.opf", kOpf, files);
}

TEST(NulNamesTest, TakenWholeAndPrintedWhole) {
  const struct {
    const char* what;
    std::string book;
    int status;
    std::string error;  // $E stands for the extraction directory
  } cases[] = {
      {"entry name", Book("a.png", {UnixFile("OEBPS/a.png\0junk"s, "junk")}),
       66, "open $E/OEBPS/a.png\\x00junk: invalid argument"},
      {"entry directory",
       Book("a.png", {UnixFile("OEBPS\0junk/a.png"s, "junk")}), 66,
       "mkdir $E/OEBPS\\x00junk: invalid argument"},
      {"page reference", Book("a.png\0zz"s, {}), 73,
       "open $E/OEBPS/a.png\\x00zz: invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(work + "/book.epub", c.book);
    const auto run = testing::RunInkbinder({"book.epub", "-o", "out.cbz"},
                                           testing::WorkIn(work));
    EXPECT_EQ(run.status, c.status);
    const auto dirs = testing::ListEpubDirs(work);
    ASSERT_EQ(dirs.size(), 1u);
    std::string want = c.error;
    want.replace(want.find("$E"), 2, work + "/" + dirs[0]);
    EXPECT_EQ(run.err, "Converting book.epub to cbz...\n" + want + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing::ListDir(work),
              (std::vector<std::string>{"book.epub", dirs[0]}));
    // The page the name begins with is as the book holds it.
    EXPECT_EQ(testing::ReadFileOrEmpty(work + "/" + dirs[0] + "/OEBPS/a.png"),
              "the picture");
  }
}

// Bytes of the book that a terminal would act on (escape sequences, bells,
// C1 controls, bytes that are no UTF-8) reach it as escapes, whichever
// line quotes them; the rest of the line is as it always was.
TEST(ControlNamesTest, PrintedAsEscapes) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string src;
    std::string lines;  // $E stands for the extraction directory
  } cases[] = {
      {"a skipped reference",
       {"--all-pages"},
       "https://x/&#27;]0;T&#7;&#27;[31mRED&#27;[0m",
       "skipped https://x/\\x1b]0;T\\x07\\x1b[31mRED\\x1b[0m: not in the "
       "book (OEBPS/page.xhtml)\n"
       "open $E/OEBPS/a.png: no such file or directory\n"},
      {"a percent-encoded name",
       {"--all-pages"},
       "%1b[2J%1b[31mgone.png",
       "open $E/OEBPS/\\x1b[2J\\x1b[31mgone.png: no such file or directory\n"},
      {"a name as the page writes it",
       {},
       "\x1b[2Jgone\xc2\x9b\xff\t.png",
       "open $E/OEBPS/\\x1b[2Jgone\\xc2\\x9b\\xff\\x09.png: no such file "
       "or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = testing::MakeTempDir();
    // The picture is not in the book: each run ends on a missing file.
    std::string page = "<html><body><img src=\"" + c.src + "\"/>";
    if (!c.options.empty()) page += "<img src=\"a.png\"/>";
    testing::WriteFileOrDie(
        work + "/book.epub",
        testing::BuildEpub("OEBPS/content.opf", kOpf,
                           {UnixFile("OEBPS/page.xhtml", page + "</body>")}));
    std::vector<std::string> args = c.options;
    for (const char* arg : {"book.epub", "-o", "out.cbz"}) args.push_back(arg);
    const auto run = testing::RunInkbinder(args, testing::WorkIn(work));
    EXPECT_EQ(run.status, 73);
    const auto dirs = testing::ListEpubDirs(work);
    ASSERT_EQ(dirs.size(), 1u);
    std::string want = c.lines;
    want.replace(want.find("$E"), 2, work + "/" + dirs[0]);
    EXPECT_EQ(run.err, "Converting book.epub to cbz...\n" + want);
  }
}

TEST(LongNamesTest, RefusedAndQuotedCut) {
  const std::string name(5000, 'a');
  const struct {
    const char* what;
    std::string book;
    int status;
    std::string path;  // below the extraction directory
  } cases[] = {
      {"entry name", Book("a.png", {UnixFile("OEBPS/" + name, "junk")}), 66,
       "/OEBPS/" + name},
      {"page reference", Book(name, {}), 73, "/OEBPS/" + name},
      // Not read back whole: the run ends as opening it would.
      {"page reference over 64 KiB", Book(std::string(70000, 'a'), {}), 73,
       "/OEBPS/" + std::string(70000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(work + "/book.epub", c.book);
    const auto run = testing::RunInkbinder({"book.epub", "-o", "out.cbz"},
                                           testing::WorkIn(work));
    EXPECT_EQ(run.status, c.status);
    const auto dirs = testing::ListEpubDirs(work);
    ASSERT_EQ(dirs.size(), 1u);
    const std::string path = work + "/" + dirs[0] + c.path;
    EXPECT_EQ(run.err, "Converting book.epub to cbz...\nopen " +
                           path.substr(0, 4096) + "\u2026 (" +
                           std::to_string(path.size()) +
                           " bytes): file name too long\n");
  }
}

// A name of line ends is printed with each one as "\\n": the 4 KiB are
// counted as printed, so the line stays within its bound.
TEST(LongNamesTest, LineEndsCountAsPrinted) {
  const std::string name = "OEBPS/" + std::string(5000, '\n') + ".bin";
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub",
                          Book("a.png", {UnixFile(name, "junk")}));
  const auto run = testing::RunInkbinder({"book.epub", "-o", "out.cbz"},
                                         testing::WorkIn(work));
  EXPECT_EQ(run.status, 66);
  const auto dirs = testing::ListEpubDirs(work);
  ASSERT_EQ(dirs.size(), 1u);
  const std::string path = work + "/" + dirs[0] + "/" + name;
  const size_t before = path.find('\n');
  const std::string shown =
      path.substr(0, before + (kMaxQuotedBytes - before) / 2);
  EXPECT_EQ(run.err, "Converting book.epub to cbz...\nopen " +
                         ConsoleLine(shown) + "\u2026 (" +
                         std::to_string(path.size()) +
                         " bytes): file name too long\n");
  EXPECT_LE(run.err.size(),
            std::string("Converting book.epub to cbz...\n").size() +
                kMaxQuotedBytes + 512);
}

}  // namespace
}  // namespace inkbinder
