/*
 * Checks how package metadata becomes a ComicInfo record, and how that record becomes XML text and
 * then a zip entry. The mapping tests build a package with Book and Person, pass it to
 * GenerateMetadata and compare fields of the result. The serialising tests compare whole documents
 * or search for fragments. The write tests go through an archive on disk: WrittenDocument stores a
 * record after one dummy page, reads the file back and inflates the last entry, which must equal
 * what SerializeComicInfo returns for the same record. Since that equality alone would miss an
 * error common to both, fragments of the expected text are looked for as well.
 */
#include "cbz/metadata.h"

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "gtest/gtest.h"
#include "testing/comic_info.h"
#include "testing/zip_inspect.h"

namespace inkbinder::cbz {
namespace {

using epub::Contributor;

// Sets just these four fields; a test that needs a date, publisher or subjects assigns them on the
// returned package.
epub::Package Book(std::string title, std::vector<std::string> languages,
                   std::vector<Contributor> authors,
                   std::vector<Contributor> contributors) {
  epub::Package p;
  p.Metadata.Title = std::move(title);
  p.Metadata.Languages = std::move(languages);
  p.Metadata.Authors = std::move(authors);
  p.Metadata.Contributors = std::move(contributors);
  return p;
}

Contributor Person(std::string name, std::string role) {
  return Contributor{std::move(name), std::move(role)};
}

TEST(ComicPageTypeTest, Names) {
  EXPECT_EQ(String(ComicPageType::Story), "Story");
  EXPECT_EQ(String(ComicPageType::FrontCover), "FrontCover");
}

TEST(SerializeComicInfoTest, ThreePageBookGivesTheExactDocument) {
  ComicInfo info = GenerateMetadata(Book("T", {"ja"}, {}, {Person("W", "aut")}),
                                    {"1.jpg", "2.jpg", "3.jpg"}, "");
  const std::string want = testing::kThreePageComicInfo;
  EXPECT_EQ(SerializeComicInfo(info), want);
}

// With Full left false, an element without a value is still expected, as an empty tag or a 0. An
// empty page list keeps its opening and closing tags on separate lines, and Year -5 shows that the
// sign is written.
TEST(SerializeComicInfoTest, EmptyRecordWritesEveryElementAndNegatives) {
  ComicInfo info;
  info.Year = -5;
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ComicInfo xmlns:xsi=\"\" xmlns:xsd=\"\">\n"
      "\t<Title></Title>\n"
      "\t<Summary></Summary>\n"
      "\t<Series></Series>\n"
      "\t<Notes></Notes>\n"
      "\t<Year>-5</Year>\n"
      "\t<Month>0</Month>\n"
      "\t<Day>0</Day>\n"
      "\t<LanguageISO></LanguageISO>\n"
      "\t<PageCount>0</PageCount>\n"
      "\t<Pages>\n"
      "\t</Pages>\n"
      "\t<Publisher></Publisher>\n"
      "\t<Writer></Writer>\n"
      "\t<Penciller></Penciller>\n"
      "\t<Letterer></Letterer>\n"
      "\t<CoverArtist></CoverArtist>\n"
      "\t<Editor></Editor>\n"
      "</ComicInfo>";
  EXPECT_EQ(SerializeComicInfo(info), want);
}

TEST(SerializeComicInfoTest, EscapesTextAndAttributes) {
  // U+FFFD in UTF-8, expected in place of whatever XML 1.0 does not allow or UTF-8 cannot decode.
  const std::string kFffd = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  // Malformed input is replaced byte by byte, not sequence by sequence: the cut-short "\xe6\x97"
  // gives two U+FFFD and the "x" after it survives, and the four bytes above U+10FFFF give four.
  // U+FFFE is well-formed but not allowed in XML, so its three bytes give a single one. The NUL
  // case passes its length, 5, because the string would otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<b>", "&lt;b&gt;"},
      {"\"quoted\" 'single'", "&#34;quoted&#34; &#39;single&#39;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"bell\x07", "bell" + kFffd},
      {std::string("nul\0x", 5), "nul" + kFffd + "x"},
      {"del\x7f", "del\x7f"},  // allowed as it is
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},             // outside the BMP
      {"\xef\xbf\xbd", kFffd},                              // U+FFFD stays
      {"\xef\xbf\xbe|\xef\xbf\xbf", kFffd + "|" + kFffd},   // U+FFFE, U+FFFF
      {"caf\xe9", "caf" + kFffd},                           // Latin-1 byte
      {"\xe6\x97x", kFffd + kFffd + "x"},                   // cut short
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},              // encoded surrogate
      {"\xc0\xaf", kFffd + kFffd},                          // overlong
      {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    // Prints control and invalid bytes as escapes, so a failing case can be told from the log.
    SCOPED_TRACE(::testing::PrintToString(c.in));
    ComicInfo info;
    // The same input goes into an element and an attribute, as both are expected to be escaped
    // alike: quotes also in text, tabs and line breaks also in attributes.
    info.Title = c.in;
    info.Xsi = c.in;
    std::string doc = SerializeComicInfo(info);
    EXPECT_NE(doc.find("\t<Title>" + c.out + "</Title>\n"), std::string::npos);
    EXPECT_NE(doc.find("<ComicInfo xmlns:xsi=\"" + c.out + "\" xmlns:xsd"),
              std::string::npos);
  }
}

TEST(GenerateMetadataTest, SortsPeopleIntoRolesByRelatorCode) {
  struct Case {
    const char* label;
    std::vector<Contributor> creators, contributors;
    std::string writer, penciller, letterer, editor, cover;
  };
  // Names sharing a role are joined with ", ", creators before contributors, each group in its own
  // order and without trimming or dropping duplicates: " Pad " twice gives " Pad ,  Pad ". The
  // cover artist holds a single name, the last one met. A creator without a role counts as a
  // writer, while a contributor without one, like an unlisted code such as "edt", appears nowhere.
  const std::vector<Case> cases = {
      {"each code",
       {},
       {Person("A1", "aut"), Person("A2", "aui"), Person("A3", "aft"),
        Person("A4", "aqt"), Person("P1", "art"), Person("P2", "ill"),
        Person("L1", "trc"), Person("L2", "trl"), Person("E1", "bkp"),
        Person("C1", "dsr"), Person("X", "edt"), Person("Y", "")},
       "A1, A2, A3, A4",
       "P1, P2",
       "L1, L2",
       "E1",
       "C1"},
      {"capitals and trailing space are not codes",
       {},
       {Person("Up", "AUT"), Person("Sp", "aut "), Person("Long", "autt")},
       "",
       "",
       "",
       "",
       ""},
      {"two writers in document order",
       {},
       {Person("Second Name", "aut"), Person("First Name", "aut")},
       "Second Name, First Name",
       "",
       "",
       "",
       ""},
      {"the later designer wins",
       {},
       {Person("One", "dsr"), Person("Two", "dsr")},
       "",
       "",
       "",
       "",
       "Two"},
      {"names kept verbatim",
       {},
       {Person(" Pad ", "aut"), Person(" Pad ", "aut")},
       " Pad ,  Pad ",
       "",
       "",
       "",
       ""},
      {"creators come first; no role means author",
       {Person("Cre", ""), Person("Ill", "ill"), Person("Odd", "xyz")},
       {Person("Con", "aut"), Person("Pen", "art")},
       "Cre, Con",
       "Ill, Pen",
       "",
       "",
       ""},
      {"a creator designer gives way to a later contributor",
       {Person("CreD", "dsr")},
       {Person("ConD", "dsr")},
       "",
       "",
       "",
       "",
       "ConD"},
      {"a creator designer alone",
       {Person("CreD", "dsr")},
       {},
       "",
       "",
       "",
       "",
       "CreD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ComicInfo info = GenerateMetadata(Book("T", {}, c.creators, c.contributors),
                                      {"1.jpg"}, "");
    EXPECT_EQ(info.Writer, c.writer);
    EXPECT_EQ(info.Penciller, c.penciller);
    EXPECT_EQ(info.Letterer, c.letterer);
    EXPECT_EQ(info.Editor, c.editor);
    EXPECT_EQ(info.CoverArtist, c.cover);
  }
}

TEST(GenerateMetadataTest, FillsTheRestFromThePackage) {
  epub::Package p = Book("Title", {"fr", "en"}, {}, {});
  p.Metadata.Description = "About";
  p.Metadata.Publisher = "Pub";
  // The date and subject are set so that the zero Year, Month and Day below show the default
  // record ignoring a date that is there.
  p.Metadata.Date = "2020-01-01";
  p.Metadata.Subjects = {"Manga"};
  // Passed as an lvalue, so the by-value parameter takes a copy and p is still whole for the
  // second call below.
  ComicInfo info = GenerateMetadata(p, {"1.jpg"}, "");
  EXPECT_EQ(info.Xsi, "http://www.w3.org/2001/XMLSchema-instance");
  EXPECT_EQ(info.Xsd, "http://www.w3.org/2001/XMLSchema");
  EXPECT_EQ(info.Notes, "generated by inkbinder");
  EXPECT_EQ(info.Title, "Title");
  EXPECT_EQ(info.Description, "About");
  EXPECT_EQ(info.Series, "Title") << "no series option";
  // The first of the two languages is taken; a package with none gives an empty string, as the
  // last check shows.
  EXPECT_EQ(info.Language, "fr");
  EXPECT_EQ(info.Publisher, "Pub");
  EXPECT_EQ(info.Year, 0);
  EXPECT_EQ(info.Month, 0);
  EXPECT_EQ(info.Day, 0);
  EXPECT_EQ(info.PageCount, 1);
  // Stops the test on a wrong count, before the page list is indexed.
  ASSERT_EQ(info.Pages.size(), 1);
  EXPECT_EQ(info.Pages[0].Image, 0);
  EXPECT_EQ(info.Pages[0].Type, "FrontCover");

  EXPECT_EQ(GenerateMetadata(p, {"1.jpg"}, "Saga").Series, "Saga");
  EXPECT_EQ(GenerateMetadata(Book("T", {}, {}, {}), {"1"}, "").Language, "");
}

TEST(GenerateMetadataTest, OnePageEntryPerImageCountedFromZero) {
  std::vector<std::string> imgs;
  // The names run from 1 to 12 while the expected Image values run from 0 to 11, so an index taken
  // from the name would fail.
  for (int i = 1; i <= 12; ++i) imgs.push_back(std::to_string(i));
  ComicInfo info = GenerateMetadata(Book("T", {}, {}, {}), imgs, "");
  EXPECT_EQ(info.PageCount, 12);
  ASSERT_EQ(info.Pages.size(), 12);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(info.Pages[i].Image, i);
    EXPECT_EQ(info.Pages[i].Type, i == 0 ? "FrontCover" : "Story");
  }
}

// The document goes to the writer in pieces: a long text or page list
// comes out the same as the whole document would.
// Writes `info` after one page into a fresh archive at `path` and returns
// the document the archive's last entry holds, checking that entry.
std::string WrittenDocument(const ComicInfo& info, const std::string& path) {
  {
    // The inner block destroys the writer and then the file before the path is read back. O_TRUNC
    // lets a caller use the same path for several records.
    auto file = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(file.has_value());
    if (!file) return "";
    zip::Writer writer(&*file);
    EXPECT_TRUE(writer.CreateEntry("1.jpg").has_value());
    EXPECT_TRUE(writer.Write("img", 3).has_value());
    EXPECT_TRUE(WriteMetadata(info, writer).has_value());
    EXPECT_TRUE(writer.Finish().has_value());
  }
  auto bytes = ReadWholeFile(path);
  EXPECT_TRUE(bytes.has_value());
  const std::string archive = bytes.value_or("");  // the layout points here
  auto layout = testing::InspectZip(archive);
  // The streamed operand is evaluated only when the expectation fails, so error() is not called on
  // a layout that holds a value.
  EXPECT_TRUE(layout.has_value()) << layout.error().message;
  if (!layout || layout->entries.size() != 2) {
    // ASSERT macros return void and cannot be used in a function returning a string, hence the
    // recorded failure and the early return.
    ADD_FAILURE() << "not two entries";
    return "";
  }
  const auto& last = layout->entries[1];
  EXPECT_EQ(last.central.name, "ComicInfo.xml");
  // Bit 3 of the zip flags says that the CRC and sizes follow the data, which suits an entry whose
  // length is unknown when it is begun. Method 8 is deflate, matching InflateRaw below.
  EXPECT_EQ(last.central.flags, 0x0008);
  EXPECT_EQ(last.central.method, 8);
  auto doc = testing::InflateRaw(last.data);
  EXPECT_TRUE(doc.has_value());
  return doc.value_or("");
}

std::string ScratchDir() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one. mkdtemp overwrites the X's in place, so the
  // string holds the real name afterwards; the caller removes the directory.
  std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/cbz_metadata_test.XXXXXX";
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  return dir;
}

TEST(WriteMetadataTest, StoresTheDocumentAsTheLastEntry) {
  const std::string dir = ScratchDir();
  std::string path = dir + "/out.cbz";
  ComicInfo small = GenerateMetadata(
      Book("A & B", {"ja"}, {}, {Person("W", "aut")}), {"1.jpg"}, "");
  ComicInfo large = small;
  large.Title.clear();
  // Nine bytes a round make a title of 450,000 bytes; escaped, each round is expected to take 21,
  // so about a megabyte passes through the writer.
  for (int i = 0; i < 50000; ++i) large.Title += "A & <B>\xff ";
  // PageCount and the page list's Count are separate fields, so both must be set to keep the
  // record consistent.
  large.PageCount = large.Pages.Count = 30000;
  const struct {
    const ComicInfo* info;
    std::string title;  // the start of the Title element
  } cases[] = {{&small, "<Title>A &amp; B</Title>"},
               {&large, "<Title>A &amp; &lt;B&gt;\xef\xbf\xbd A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info->PageCount);
    const std::string doc = WrittenDocument(*c.info, path);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both documents, which EXPECT_EQ
    // would do.
    EXPECT_TRUE(doc == SerializeComicInfo(*c.info));
    EXPECT_NE(doc.find(c.title), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// The full document, long texts and many pages included, is written in
// pieces as it is made whole.
TEST(WriteMetadataTest, StoresTheFullDocumentInPieces) {
  const std::string dir = ScratchDir();
  epub::Package book = Book("A & B", {"ja"}, {}, {Person("W", "aut")});
  for (int i = 0; i < 50000; ++i) book.Metadata.Description += "<p>x & y</p>";
  std::vector<std::string> imgs(30000, "1.png");
  // One entry per image, as GenerateFullMetadata requires. The double-page flag of page 7 is set
  // by hand, so this test does not depend on MarkDoublePages.
  std::vector<PageFacts> facts(imgs.size(), PageFacts{123, {600, 800}});
  facts[7] = PageFacts{9, {1600, 800}, /*double_page=*/true};
  const ComicInfo info =
      GenerateFullMetadata(std::move(book), imgs, std::move(facts), "");
  const std::string doc = WrittenDocument(info, dir + "/out.cbz");
  EXPECT_TRUE(doc == SerializeComicInfo(info));
  // Index 29999 is the last of 30000 pages, so this finds a list cut off at the end. It also shows
  // that a page that is no spread carries no DoublePage attribute.
  EXPECT_NE(doc.find("\t\t<Page Image=\"29999\" Type=\"Story\" "
                     "ImageSize=\"123\" ImageWidth=\"600\" "
                     "ImageHeight=\"800\"></Page>\n"),
            std::string::npos);
  EXPECT_NE(doc.find("<Page Image=\"7\" Type=\"Story\" DoublePage=\"true\""),
            std::string::npos);
  // The summary is expected as plain text: paragraph tags gone, a line feed between paragraphs,
  // and that line feed escaped.
  EXPECT_NE(doc.find("<Summary>x &amp; y&#xA;x &amp; y"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(HasComicRoleTest, CreatorsWithoutARoleAndRelatorCodes) {
  // Being a creator helps only when the role is empty: a creator with "edt" is dropped just as a
  // contributor would be. Codes must match exactly, so capitals or a trailing space fail.
  const struct {
    bool creator;
    const char* role;
    bool kept;
  } cases[] = {
      {true, "", true},      {false, "", false},     {true, "aut", true},
      {false, "aqt", true},  {false, "ill", true},   {false, "trl", true},
      {false, "bkp", true},  {false, "dsr", true},   {true, "edt", false},
      {false, "AUT", false}, {false, "aut ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasComicRole(c.creator, c.role), c.kept)
        << c.creator << " " << c.role;
  }
}

TEST(WriteMetadataTest, ReturnsTheWritersError) {
  // On Linux this device opens normally and fails each write with "no space left", so the error
  // comes from writing, not from opening.
  auto full = File::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value());
  zip::Writer writer(&*full);
  ComicInfo info;
  info.Description = std::string(200000, 'd');
  // The document is small once compressed; the error shows at the latest
  // when the archive is finished.
  auto ok = WriteMetadata(info, writer);
  // Finishes only after a successful write, so that an earlier error is kept and not overwritten.
  if (ok) ok = writer.Finish();
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "write /dev/full: no space left on device");
}

}  // namespace
}  // namespace inkbinder::cbz
