// Books whose package document and page are padded with what the program
// does not keep (white space, long lines, comments, elements and attributes
// it ignores, however long their names, processing instructions) convert
// exactly as the unpadded book does, in memory that does not grow with the
// padding; a page the spine lists a thousand times is read once, not a
// thousand times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "testing/fs.h"
#include "testing/peak_memory.h"
#include "testing/run.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"

namespace inkbinder {
namespace {

using testing::UnixFile;

// The padding of each kind in each document: several times what the
// program may use beyond an unpadded run.
constexpr size_t kPad = 12 << 20;
// What a padded run may use beyond the unpadded one: no copy of a document.
constexpr long kMemorySlackKib = 16 << 10;

// A comic of two pages (one XHTML page, one image item) whose package
// document and page hold `pad` bytes of each kind of padding.
std::string Book(size_t pad) {
  const std::string spaces(pad, ' ');
  const std::string lines = [&] {
    std::string s;
    while (s.size() < pad) s += "\r\n    \n\t\r";
    return s;
  }();
  const std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package version=\"3.0\">" +
      spaces + "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
      lines + "<dc:title>Padded</dc:title><!--" + std::string(pad, 'c') +
      " --><?p" + std::string(pad, 'p') + " d?><meta name=\"x\" content=\"" +
      std::string(pad, 'v') + "\" n" + std::string(pad, 'n') +
      "=\"1\"/><dc:creator>A</dc:creator></metadata>\n<manifest>" + spaces +
      "<item id=\"p\" href=\"p.xhtml\" i" + std::string(pad, 'i') +
      "=\"2\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"i\" href=\"i/2.jpg\" media-type=\"image/jpeg\"/></manifest>"
      "<guide><x>" +
      std::string(pad, 'g') +
      "</x></guide><spine><itemref idref=\"p\"/><itemref idref=\"i\"/>"
      "</spine></package>";
  const std::string page = "<html><body>" + lines + "<!--" + spaces + "--><p>" +
                           std::string(pad, 't') +
                           "</p>\n<img src=\"i/1.jpg\" alt=\"\"/>" + spaces +
                           "\n</body></html>";
  return testing::BuildEpub(
      "OPS/content.opf", opf,
      {UnixFile("OPS/p.xhtml", page),
       UnixFile("OPS/i/1.jpg", std::string(3000, 'a') + "page one"),
       UnixFile("OPS/i/2.jpg", std::string(2000, 'b') + "page two")});
}

testing::RunResult Convert(const std::string& work, const std::string& book,
                           const std::string& output) {
  testing::WriteFileOrDie(work + "/book.epub", book);
  testing::RunOptions options = testing::WorkIn(work);
  options.timeout_seconds = 60 * INKBINDER_TIME_SCALE;
  options.measure_memory = true;
  return testing::RunInkbinder({"book.epub", "-o", output}, options);
}

TEST(LargeDocumentsTest, PaddingCostsNoMemoryAndChangesNothing) {
  const std::string work = testing::MakeTempDir();
  const auto plain = Convert(work, Book(0), "plain.cbz");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(plain.max_rss_kib, 0);
  const auto padded = Convert(work, Book(kPad), "padded.cbz");
  ASSERT_EQ(padded.status, 0) << padded.err;

  EXPECT_EQ(testing::ReadFileOrEmpty(work + "/padded.cbz"),
            testing::ReadFileOrEmpty(work + "/plain.cbz"));
  EXPECT_LT(padded.max_rss_kib, plain.max_rss_kib + kMemorySlackKib)
      << "the unpadded run took " << plain.max_rss_kib << " KiB";
}

TEST(LargeDocumentsTest, ErrorsAfterPaddingKeepTheirLineNumbers) {
  // Line ends of every kind: LF, CR LF and a lone CR each end one line.
  constexpr size_t kLines = (kPad / 6) * 3;
  std::string lines;
  for (size_t i = 0; i < kLines / 3; ++i) lines += "\n \r\n\r ";
  const struct {
    const char* name;
    std::string opf;
    std::string message;
  } cases[] = {
      {"mismatched end tag after a comment",
       "<package><metadata><!--" + lines + "--></meta></package>",
       "XML syntax error on line " + std::to_string(kLines + 1) +
           ": element <metadata> closed by </meta>"},
      // The reference is longer than the buffer: its start is read back for
      // the message, which quotes 4 KiB of it.
      {"bad reference after white space",
       "<package>" + lines + "<x a=\"&#" + std::string(200000, '0') +
           "\"/></package>",
       "XML syntax error on line " + std::to_string(kLines + 1) +
           ": invalid character entity &#" + std::string(4094, '0') +
           "\u2026 (200002 bytes) (no semicolon)"},
      {"end of input inside an ignored element", "<package><guide>" + lines,
       "XML syntax error on line " + std::to_string(kLines + 1) +
           ": unexpected EOF"},
  };
  const auto plain = Convert(testing::MakeTempDir(), Book(0), "plain.cbz");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(plain.max_rss_kib, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = testing::MakeTempDir();
    const auto run =
        Convert(work, testing::BuildEpub("content.opf", c.opf, {}), "out.cbz");
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err, "Converting book.epub to cbz...\n" + c.message + "\n");
    EXPECT_LT(run.max_rss_kib, plain.max_rss_kib + kMemorySlackKib);
  }
}

TEST(LargeDocumentsTest, PageListedManyTimesIsReadOnce) {
  // A 32 MiB page listed a thousand times: read each time, that is 32 GiB.
  const std::string page =
      std::string(32 << 20, ' ') + "\n<img src=\"1.jpg\" alt=\"\"/>\n";
  std::string spine;
  for (int i = 0; i < 1000; ++i) spine += "<itemref idref=\"p\"/>";
  const std::string opf =
      "<package><manifest><item id=\"p\" href=\"p.xhtml\" "
      "media-type=\"application/xhtml+xml\"/></manifest><spine>" +
      spine + "</spine></package>";
  const std::string work = testing::MakeTempDir();
  const auto start = std::chrono::steady_clock::now();
  const auto run = Convert(
      work,
      testing::BuildEpub("content.opf", opf,
                         {UnixFile("p.xhtml", page), UnixFile("1.jpg", "j")}),
      "out.cbz");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(elapsed, std::chrono::seconds(10 * INKBINDER_TIME_SCALE));
}

// A package document of the plain book with `records` inserted in its
// metadata, manifest and spine: what a conversion never reads.
std::string PlainBook(const std::string& metadata, const std::string& manifest,
                      const std::string& spine) {
  const std::string opf =
      "<package><metadata><dc:title>T</dc:title><dc:creator>A</dc:creator>"
      "<dc:language>ja</dc:language>" +
      metadata +
      "</metadata><manifest>"
      "<item id=\"i\" href=\"1.jpg\" media-type=\"image/jpeg\"/>" +
      manifest + "</manifest><spine><itemref idref=\"i\"/>" + spine +
      "</spine></package>";
  return testing::BuildEpub("content.opf", opf,
                            {UnixFile("1.jpg", std::string(500, 'j'))});
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `n` spine entries each naming an id of its own that no item has.
std::string DistinctMissingRefs(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += "<itemref idref=\"missing-" + std::to_string(i) + "\"/>";
  }
  return out;
}

// Records no step can read (values ComicInfo.xml does not carry, people
// without a comic role, manifest items whose id an earlier item has, spine
// entries that find nothing, however many ids they name, elements nested
// only to be skipped) cost
// nothing in proportion to their number: each case converts to the plain
// book's CBZ within the same memory.
TEST(LargeDocumentsTest, RecordsNoStepReadsCostNothing) {
  // Under the sanitizers only the output is compared: their quarantine of
  // freed blocks swamps the memory bound, and they run ten times slower.
  const size_t kMany = testing::Sanitized() ? 200'000 : 2'000'000;
  const struct {
    const char* name;
    std::string metadata, manifest, spine;
  } cases[] = {
      {"subjects, types, dates, identifiers",
       Repeat("<dc:subject>s</dc:subject><dc:type/><dc:date>d</dc:date>"
              "<dc:identifier>x</dc:identifier><dc:source/>",
              kMany / 4),
       "", ""},
      {"people without a comic role",
       Repeat("<dc:contributor opf:role=\"zzz\">x</dc:contributor>"
              "<dc:creator role=\"edt\">y</dc:creator>",
              kMany / 2),
       "", ""},
      {"later languages", Repeat("<dc:language>fr</dc:language>", kMany), "",
       ""},
      {"items sharing an id", "",
       Repeat("<item/><item id=\"i\" href=\"2.jpg\"/>", kMany / 2), ""},
      {"spine entries that find nothing", "", "",
       Repeat("<itemref idref=\"missing\"/><itemref/>", kMany / 2)},
      {"spine entries naming distinct ids that find nothing", "", "",
       DistinctMissingRefs(kMany / 4)},
      {"nested ignored elements",
       Repeat("<a><b>", kMany / 2) + Repeat("</b></a>", kMany / 2), "", ""},
  };
  const std::string plain_work = testing::MakeTempDir();
  const auto plain = Convert(plain_work, PlainBook("", "", ""), "plain.cbz");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(plain.max_rss_kib, 0);
  const std::string want = testing::ReadFileOrEmpty(plain_work + "/plain.cbz");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = testing::MakeTempDir();
    const auto run =
        Convert(work, PlainBook(c.metadata, c.manifest, c.spine), "out.cbz");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::ReadFileOrEmpty(work + "/out.cbz"), want);
    if (!testing::Sanitized()) {
      EXPECT_LT(run.max_rss_kib, plain.max_rss_kib + kMemorySlackKib)
          << "the plain book took " << plain.max_rss_kib << " KiB";
    }
  }
}

// A picture the spine lists many times gives a page each time, at the
// cost of copying its bytes and of the archive's directory: the picture is
// opened once and no record is kept per page beyond its entry.
TEST(LargeDocumentsTest, PictureListedManyTimesCostsItsEntries) {
  constexpr size_t kMentions = 200'000;
  // Entry, central record and ComicInfo.xml page: what a page may cost.
  constexpr long kBytesPerPage = 128;
  const std::string work = testing::MakeTempDir();
  const auto start = std::chrono::steady_clock::now();
  const auto run = Convert(
      work, PlainBook("", "", Repeat("<itemref idref=\"i\"/>", kMentions - 1)),
      "out.cbz");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(elapsed, std::chrono::seconds(10 * INKBINDER_TIME_SCALE));

  const auto plain =
      Convert(testing::MakeTempDir(), PlainBook("", "", ""), "plain.cbz");
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The sanitizers' bookkeeping of each allocation swamps the bound.
  if (!testing::Sanitized()) {
    EXPECT_LT(run.max_rss_kib, plain.max_rss_kib + kMemorySlackKib +
                                   kBytesPerPage * long{kMentions} / 1024)
        << "the one-page book took " << plain.max_rss_kib << " KiB";
  }

  const std::string cbz = testing::ReadFileOrEmpty(work + "/out.cbz");
  auto layout = testing::InspectZip(cbz);  // points into cbz
  ASSERT_TRUE(layout) << layout.error().message;
  ASSERT_EQ(layout->entries.size(), kMentions + 1);
  EXPECT_EQ(layout->entries[0].central.name, "000001.jpg");
  EXPECT_EQ(layout->entries[kMentions - 1].central.name, "200000.jpg");
  EXPECT_EQ(layout->entries[kMentions - 1].data, layout->entries[0].data);
  EXPECT_EQ(layout->entries[kMentions].central.name, "ComicInfo.xml");
}

}  // namespace
}  // namespace inkbinder
