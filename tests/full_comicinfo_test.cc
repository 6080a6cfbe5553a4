// Conversions with the full ComicInfo.xml: the real books and small
// fixtures shaped as EPUB writers make them give documents the ComicInfo
// schema accepts, carrying the series, number, dates, people, identifiers,
// reading direction and page facts each book declares.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cbz/picture_size.h"
#include "convert.h"
#include "testing/books.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/scoped_tmpdir.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::UnixFile;

// Gives the four bytes of `v` with the highest first, the order PNG uses for its integers. The
// braces build the string from a list of characters, so zero bytes count towards its length and
// the result is four bytes long for any value: 600, which is 0x258, becomes 00 00 02 58.
std::string Big32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The start of a PNG of `width` x `height`, padded with `padding` bytes:
// enough for any reader of its header.
std::string Png(uint32_t width, uint32_t height, size_t padding = 0) {
  // The explicit lengths matter for the last literal: its three zero bytes would otherwise end the
  // string early. The 13 announced as the chunk length is width (4) plus height (4) plus the five
  // bytes after them. The result is 29 bytes before padding (8 + 4 + 4 + 8 + 5), a sum the tests
  // rely on when they expect an exact ImageSize. No checksum or image data follows, so this suits
  // code that reads the header only.
  return std::string("\x89PNG\r\n\x1a\n", 8) + Big32(13) + "IHDR" +
         Big32(width) + Big32(height) + std::string("\x08\x02\0\0\0", 5) +
         std::string(padding, 'p');
}

// Outcome of one `ConvertFull` call. A caller has to check `comic_info` before dereferencing it.
struct Converted {
  // Also none when the conversion succeeded but ComicInfo.xml could not be read back from the
  // archive; `error` is then empty, which tells the two cases apart in a test's output.
  std::optional<std::string> comic_info;  // none when the run failed
  // Filled only from the failure that `convert` returns.
  std::string error;
};

// Converts the EPUB `book` with the full ComicInfo.xml and returns it.
Converted ConvertFull(const std::string& book, const std::string& series = "",
                      bool full = true) {
  // The book, the temporary directory and the archive sit side by side under `work`, so the paths
  // given to `convert` and to the reader below are built from this one prefix.
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", book);
  // An EXPECT rather than an ASSERT, because gtest's fatal assertions return without a value and
  // so cannot be used in a function that returns `Converted`.
  EXPECT_EQ(mkdir((work + "/tmp").c_str(), 0755), 0);
  Converted result;
  {
    // `scoped` lives only to the end of this block, and the early return ends it too. The archive
    // is therefore read back after it has been destroyed.
    testing::ScopedTmpdir scoped((work + "/tmp").c_str());
    ConvertOptions options;
    options.full_comicinfo = full;
    // `convert` hands back a value only on failure, so entering this branch means there is no
    // document to read and `comic_info` stays none.
    if (auto failure =
            convert(work + "/book.epub", work + "/out.cbz", series, options)) {
      result.error = failure->error.message;
      return result;
    }
  }
  bool ok = false;
  // The text is stored first and dropped again when `ok` is false, so a failed read cannot pass
  // for an empty document. Callers assert on the optional and stop there instead of comparing
  // elements against an empty string.
  result.comic_info =
      testing::PythonZipRead(work + "/out.cbz", "ComicInfo.xml", &ok);
  if (!ok) result.comic_info.reset();
  return result;
}

// A one-page book (a 600 x 800 PNG) whose metadata element holds `meta`
// after its title, its spine carrying `spine_attrs`.
std::string Fixture(const std::string& meta,
                    const std::string& spine_attrs = "") {
  // Both arguments go into the XML verbatim. `meta` must already be escaped and well formed, and
  // `spine_attrs` must begin with a space, since it directly follows `<spine`. The opf and dc
  // prefixes are declared here so that the snippets can use `opf:role` or `dc:date` freely. The
  // title T comes before `meta`, so a `dc:title` in a snippet is a later title, never the first.
  const std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" "
      "xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:title>T</dc:title>\n" +
      meta +
      "\n</metadata>\n"
      "<manifest><item id=\"p1\" href=\"p1.png\" media-type=\"image/png\"/>"
      "</manifest>\n"
      "<spine" +
      spine_attrs + "><itemref idref=\"p1\"/></spine>\n</package>\n";
  // The manifest's `p1.png` is relative to the package document, hence the OEBPS prefix on the
  // stored file. The picture is taller than it is wide and is the book's only page.
  return testing::BuildEpub("OEBPS/content.opf", opf,
                            {UnixFile("OEBPS/p1.png", Png(600, 800, 100))});
}

// The text of element `name`, or none when the document lacks it.
std::optional<std::string> Element(const std::string& doc,
                                   const std::string& name) {
  // Matches a start tag without attributes only, so `Page` elements, which carry some, cannot be
  // fetched this way. The first match wins.
  const std::string open = "<" + name + ">";
  const size_t start = doc.find(open);
  if (start == std::string::npos) return std::nullopt;
  // Searching from `start` skips any closing tag that stands before the match. For
  // `<Year>2011</Year>` at offset 0, `open` is 6 long and `end` is 10, so 10 - 0 - 6 = 4
  // characters are returned.
  const size_t end = doc.find("</" + name + ">", start);
  if (end == std::string::npos) return std::nullopt;
  // The text comes back as written, with entities left undecoded, so expected values are spelled
  // `&amp;` or `&#xA;`. An element that is present but empty gives an empty string, which differs
  // from none.
  return doc.substr(start + open.size(), end - start - open.size());
}

// Each row becomes its own one-page book and is converted separately, so rows cannot affect each
// other. Only the elements named in a row's `want` are compared; to pin down that something is
// left out, a row has to list it with std::nullopt.
TEST(FullComicInfoTest, MetadataCases) {
  struct Case {
    const char* name;
    // XML placed in the metadata element after the title; order within it matters, as some rows
    // depend on which entry comes first.
    std::string meta;
    // Passed to `convert` as the series name. Rows that leave it empty expect the name the book
    // declares, or its title when it declares none.
    std::string series_option;
    // Needs its leading space, as `Fixture` appends it straight to the tag name.
    std::string spine_attrs;
    // Elements and their text; std::nullopt: the element is left out.
    std::map<std::string, std::optional<std::string>> want;
  };
  // Carries neither a type nor a position; rows add those with metas refining `#c`, the id given
  // here. Changing the id would detach those refinements from the collection.
  const std::string collection =
      "<meta property=\"belongs-to-collection\" id=\"c\">Saga</meta>";
  // Numbers are expected in their shortest form: 1.0 gives 1, 1.50 gives 1.5 and 007 gives 7,
  // while x gives no Number. A number belongs to the series that was chosen, so a collection
  // without a position does not borrow the index 3 of the other series. In the ISBN row, the entry
  // ending in 4 fails its check digit; 4-08-872509-3 is then taken, gets the prefix 978 and a new
  // check digit, and gives 9784088725093 ahead of the valid ISBN after it.
  const std::vector<Case> cases = {
      {"collection typed series, position 1.0",
       collection +
           "<meta refines=\"#c\" property=\"collection-type\">series</meta>"
           "<meta refines=\"#c\" property=\"group-position\">1.0</meta>",
       "",
       "",
       {{"Series", "Saga"}, {"Number", "1"}, {"Volume", std::nullopt}}},
      {"collection without a type, position 1.5",
       collection +
           "<meta refines=\"#c\" property=\"group-position\">1.50</meta>",
       "",
       "",
       {{"Series", "Saga"}, {"Number", "1.5"}}},
      {"a set is passed over for the series after it",
       "<meta property=\"belongs-to-collection\" id=\"s\">Set</meta>"
       "<meta refines=\"#s\" property=\"collection-type\">set</meta>"
       "<meta refines=\"#s\" property=\"group-position\">9</meta>"
       "<meta property=\"belongs-to-collection\" id=\"c\">Saga</meta>"
       "<meta refines=\"#c\" property=\"group-position\">007</meta>",
       "",
       "",
       {{"Series", "Saga"}, {"Number", "7"}}},
      {"calibre series, index not a number",
       "<meta name=\"calibre:series\" content=\"Cal\"/>"
       "<meta name=\"calibre:series_index\" content=\"x\"/>",
       "",
       "",
       {{"Series", "Cal"}, {"Number", std::nullopt}}},
      {"a collection wins over calibre, each with its own number",
       "<meta name=\"calibre:series\" content=\"Cal\"/>"
       "<meta name=\"calibre:series_index\" content=\"3\"/>" +
           collection,
       "",
       "",
       {{"Series", "Saga"}, {"Number", std::nullopt}}},
      {"-s replaces the name, not the number",
       collection + "<meta refines=\"#c\" property=\"group-position\">2</meta>",
       "Opt",
       "",
       {{"Series", "Opt"}, {"Number", "2"}}},
      {"no series declared: the title",
       "",
       "",
       "",
       {{"Title", "T"},
        {"Series", "T"},
        {"Number", std::nullopt},
        {"Notes", "generated by inkbinder"},
        {"PageCount", "1"},
        {"Manga", std::nullopt},
        {"Year", std::nullopt},
        {"Summary", std::nullopt},
        {"Letterer", std::nullopt}}},
      {"a year",
       "<dc:date>2011</dc:date>",
       "",
       "",
       {{"Year", "2011"}, {"Month", std::nullopt}, {"Day", std::nullopt}}},
      {"a year and month",
       "<dc:date>2011-03</dc:date>",
       "",
       "",
       {{"Year", "2011"}, {"Month", "3"}, {"Day", std::nullopt}}},
      {"a full date and time, the first date only",
       "<dc:date>2011-03-04T10:00:00Z</dc:date><dc:date>1999</dc:date>",
       "",
       "",
       {{"Year", "2011"}, {"Month", "3"}, {"Day", "4"}}},
      {"calibre's unknown date",
       "<dc:date>0101-01-01T00:00:00+00:00</dc:date>",
       "",
       "",
       {{"Year", std::nullopt},
        {"Month", std::nullopt},
        {"Day", std::nullopt}}},
      {"every role from the attribute and refines metas",
       "<dc:creator id=\"a\">Ann</dc:creator>"
       "<meta refines=\"#a\" property=\"role\" scheme=\"marc:relators\">ill"
       "</meta>"
       "<meta refines=\"#a\" property=\"role\">aut</meta>"
       "<dc:creator id=\"b\">Bob</dc:creator>"
       "<meta refines=\"#b\" property=\"role\">AUT</meta>"
       "<dc:contributor id=\"c\">Cy</dc:contributor>"
       "<meta refines=\"#c\" property=\"role\">trl</meta>"
       "<dc:contributor id=\"d\" opf:role=\"clr\">Di</dc:contributor>"
       "<meta refines=\"#d\" property=\"role\">aut</meta>"
       "<dc:contributor opf:role=\"cov\">Ed</dc:contributor>"
       "<dc:contributor role=\"edt\">Flo</dc:contributor>"
       "<dc:contributor>Gus</dc:contributor>",
       "",
       "",
       {{"Writer", "Ann, Bob, Di"},
        {"Penciller", "Ann"},
        {"Translator", "Cy"},
        {"Colorist", "Di"},
        {"CoverArtist", "Ed"},
        {"Editor", "Flo"},
        {"Inker", std::nullopt}}},
      {"a mangaka: aut and ill give Writer and Penciller",
       "<dc:creator id=\"m\" opf:role=\"aut\">Mika</dc:creator>"
       "<meta refines=\"#m\" property=\"role\" "
       "scheme=\"marc:relators\">ill</meta>",
       "",
       "",
       {{"Writer", "Mika"}, {"Penciller", "Mika"}}},
      {"ann then edt: an editor",
       "<dc:contributor id=\"e\">Ed</dc:contributor>"
       "<meta refines=\"#e\" property=\"role\">ann</meta>"
       "<meta refines=\"#e\" property=\"role\">edt</meta>",
       "",
       "",
       {{"Editor", "Ed"}, {"Writer", std::nullopt}}},
      {"a cover designer whose cov is a later role",
       "<dc:contributor id=\"d\" opf:role=\"bkd\">Dee</dc:contributor>"
       "<meta refines=\"#d\" property=\"role\">ill</meta>"
       "<meta refines=\"#d\" property=\"role\">Cov</meta>",
       "",
       "",
       {{"CoverArtist", "Dee"}, {"Penciller", "Dee"}}},
      {"creators and contributors interleaved, in document order",
       "<dc:contributor opf:role=\"art\">Pam</dc:contributor>"
       "<dc:creator opf:role=\"ill\">Ray</dc:creator>"
       "<dc:contributor id=\"s\">Sue</dc:contributor>"
       "<meta refines=\"#s\" property=\"role\">aut</meta>"
       "<dc:creator>Tom</dc:creator>",
       "",
       "",
       {{"Penciller", "Pam, Ray"}, {"Writer", "Sue, Tom"}}},
      {"two roles of one field name a person once",
       "<dc:creator id=\"a\" opf:role=\"aut\">Ann</dc:creator>"
       "<meta refines=\"#a\" property=\"role\">aqt</meta>"
       "<meta refines=\"#a\" property=\"role\">ill</meta>"
       "<meta refines=\"#a\" property=\"role\">art</meta>"
       "<dc:creator>Bob</dc:creator>",
       "",
       "",
       {{"Writer", "Ann, Bob"}, {"Penciller", "Ann"}}},
      {"the main title refined after an earlier title, and its series",
       "<dc:title id=\"m\">Main</dc:title>"
       "<meta refines=\"#m\" property=\"title-type\">main</meta>"
       "<dc:title>Part Two</dc:title>",
       "",
       "",
       {{"Title", "Main"}, {"Series", "Main"}}},
      {"nothing refined: the first title, and its series",
       "<dc:title id=\"s\">A Textbook of Sources</dc:title>"
       "<meta refines=\"#s\" property=\"title-type\">subtitle</meta>"
       "<dc:title>11th Edition</dc:title>",
       "",
       "",
       {{"Title", "T"}, {"Series", "T"}}},
      {"the main title beside a declared series",
       "<dc:title id=\"m\">Main</dc:title>"
       "<meta refines=\"#m\" property=\"title-type\">main</meta>" +
           collection,
       "",
       "",
       {{"Title", "Main"}, {"Series", "Saga"}}},
      {"a refines meta before its person counts for nothing",
       "<meta refines=\"#a\" property=\"role\">ill</meta>"
       "<dc:creator id=\"a\">Ann</dc:creator>",
       "",
       "",
       {{"Writer", "Ann"}, {"Penciller", std::nullopt}}},
      {"a book producer is no one; a name once per field",
       "<dc:creator>Ann</dc:creator><dc:creator> Ann </dc:creator>"
       "<dc:creator opf:role=\"aut\">Bob</dc:creator>"
       "<dc:contributor opf:role=\"bkp\">calibre (5.0)</dc:contributor>"
       "<dc:creator id=\"p\">Sigil</dc:creator>"
       "<meta refines=\"#p\" property=\"role\">bkp</meta>",
       "",
       "",
       {{"Writer", "Ann, Bob"}, {"Editor", std::nullopt}}},
      {"an ISBN-10 as its ISBN-13, after a bad check digit",
       "<dc:identifier>urn:uuid:1234</dc:identifier>"
       "<dc:identifier>978-4-08-872509-4</dc:identifier>"
       "<dc:identifier opf:scheme=\"ISBN\">4-08-872509-3</dc:identifier>"
       "<dc:identifier>urn:isbn:9780804429573</dc:identifier>",
       "",
       "",
       {{"GTIN", "9784088725093"}, {"Web", std::nullopt}}},
      {"web: a source's address before an identifier's",
       "<dc:identifier>https://id.example/1</dc:identifier>"
       "<dc:source>ISBN 9784088725093</dc:source>"
       "<dc:source>http://source.example/book</dc:source>",
       "",
       "",
       {{"Web", "http://source.example/book"}, {"GTIN", std::nullopt}}},
      {"web: an identifier's address",
       "<dc:identifier>https://id.example/1</dc:identifier>",
       "",
       "",
       {{"Web", "https://id.example/1"}}},
      {"right to left",
       "",
       "",
       " page-progression-direction=\"rtl\"",
       {{"Manga", "YesAndRightToLeft"}}},
      {"left to right",
       "",
       "",
       " page-progression-direction=\"ltr\"",
       {{"Manga", std::nullopt}}},
      {"summary as plain text, genres joined once each",
       "<dc:description>&lt;p&gt;A &lt;b&gt;bold&lt;/b&gt; "
       "tale&lt;/p&gt;&lt;p&gt;Tom &amp;amp; Jerry&lt;/p&gt;</dc:description>"
       "<dc:subject>Manga</dc:subject><dc:subject/>"
       "<dc:subject>Action &amp; Drama</dc:subject>"
       "<dc:subject>Manga</dc:subject>",
       "",
       "",
       {{"Summary", "A bold tale&#xA;Tom &amp; Jerry"},
        {"Genre", "Manga, Action &amp; Drama"}}},
      {"publisher and first language as without the option",
       "<dc:publisher>P &lt;Inc&gt;</dc:publisher>"
       "<dc:language>ja</dc:language><dc:language>en</dc:language>",
       "",
       "",
       {{"Publisher", "P &lt;Inc&gt;"}, {"LanguageISO", "ja"}}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failure messages, which would otherwise all point at the same few
    // lines.
    SCOPED_TRACE(c.name);
    const Converted got =
        ConvertFull(Fixture(c.meta, c.spine_attrs), c.series_option);
    // Fatal, because the lines below dereference the document; a row that fails to convert ends
    // the whole test, and the rows after it do not run.
    ASSERT_TRUE(got.comic_info) << got.error;
    for (const auto& [name, value] : c.want) {
      // Compares optionals, so std::nullopt matches only an absent element; one written with no
      // text would fail. Being non-fatal, it lets a single run report each mismatch of a row.
      EXPECT_EQ(Element(*got.comic_info, name), value) << name;
    }
    // An empty verdict means the schema accepted the document. This also covers parts that the row
    // does not list, and the document is printed on failure because the verdict alone may not show
    // its context.
    EXPECT_EQ(testing::ComicInfoSchemaVerdict(*got.comic_info), "")
        << *got.comic_info;
  }
}

// Shaped as calibre writes a converted comic: EPUB 2 metadata, calibre's
// series, its unknown date, itself as book producer, the cover page an SVG
// wrapping the picture (a page the default rule does not take), pictures
// of two orientations and one listed twice.
TEST(FullComicInfoTest, CalibreShapedBookGivesTheExactDocument) {
  // The spine has five entries but four pages are expected: `titlepage` adds none, and `p1`,
  // listed twice, counts each time. Of the three identifiers only the one with the ISBN scheme
  // should reach GTIN, and the date 0101-01-01 should leave out Year, Month and Day.
  const std::string opf = R"(<?xml version='1.0' encoding='utf-8'?>
<package xmlns="http://www.idpf.org/2007/opf" unique-identifier="uuid_id" version="2.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:title>Tome 3 &amp; more</dc:title>
    <dc:creator opf:file-as="Oda, Eiichiro" opf:role="aut">Eiichiro Oda</dc:creator>
    <dc:contributor opf:file-as="calibre" opf:role="bkp">calibre (7.0.0) [https://calibre-ebook.com]</dc:contributor>
    <dc:date>0101-01-01T00:00:00+00:00</dc:date>
    <dc:identifier id="uuid_id" opf:scheme="uuid">0f2c7a9e-1111-2222-3333-444455556666</dc:identifier>
    <dc:identifier opf:scheme="calibre">0f2c7a9e-1111-2222-3333-444455556666</dc:identifier>
    <dc:identifier opf:scheme="ISBN">9784088725093</dc:identifier>
    <dc:language>fr</dc:language>
    <dc:subject>Manga</dc:subject>
    <dc:description>&lt;div&gt;&lt;p&gt;Pirates.&lt;/p&gt;&lt;/div&gt;</dc:description>
    <meta name="calibre:series" content="One Piece"/>
    <meta name="calibre:series_index" content="3.0"/>
    <meta name="cover" content="cover"/>
  </metadata>
  <manifest>
    <item href="titlepage.xhtml" id="titlepage" media-type="application/xhtml+xml"/>
    <item href="p1.png" id="p1" media-type="image/png"/>
    <item href="p2.png" id="p2" media-type="image/png"/>
    <item href="p3.jpg" id="p3" media-type="image/jpeg"/>
  </manifest>
  <spine toc="ncx">
    <itemref idref="titlepage"/>
    <itemref idref="p1"/>
    <itemref idref="p2"/>
    <itemref idref="p1"/>
    <itemref idref="p3"/>
  </spine>
</package>
)";
  // Refers to the same `p1.png` that the spine lists directly, so if this page were taken as well,
  // the picture would appear once more and shift each later Image number.
  const std::string titlepage =
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><svg "
      "xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image "
      "xlink:href=\"p1.png\"/></svg></body></html>";
  // The paddings fix the expected sizes: 29 + 71 = 100 bytes for `p1`, 29 + 5 = 34 for `p2`, and
  // the ten characters of `p3.jpg` are its whole content. `p3` has no readable dimensions, yet it
  // must still count as a page.
  const std::string book =
      testing::BuildEpub("content.opf", opf,
                         {UnixFile("titlepage.xhtml", titlepage),
                          UnixFile("p1.png", Png(600, 800, 71)),
                          UnixFile("p2.png", Png(1600, 800, 5)),
                          UnixFile("p3.jpg", "not a JPEG")});
  const Converted got = ConvertFull(book);
  ASSERT_TRUE(got.comic_info) << got.error;
  // The comparison covers the entire text, so element order, tabs and the missing newline at the
  // end are all fixed here. `p2` alone is wider than tall (1600 by 800) and alone gets DoublePage;
  // `p3` keeps its ImageSize but has no width or height. The index 3.0 becomes 3, and the
  // contributor with role bkp appears in no field.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ComicInfo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
      "\t<Title>Tome 3 &amp; more</Title>\n"
      "\t<Series>One Piece</Series>\n"
      "\t<Number>3</Number>\n"
      "\t<Summary>Pirates.</Summary>\n"
      "\t<Notes>generated by inkbinder</Notes>\n"
      "\t<Writer>Eiichiro Oda</Writer>\n"
      "\t<Genre>Manga</Genre>\n"
      "\t<PageCount>4</PageCount>\n"
      "\t<LanguageISO>fr</LanguageISO>\n"
      "\t<Pages>\n"
      "\t\t<Page Image=\"0\" Type=\"FrontCover\" ImageSize=\"100\" "
      "ImageWidth=\"600\" ImageHeight=\"800\"></Page>\n"
      "\t\t<Page Image=\"1\" Type=\"Story\" DoublePage=\"true\" "
      "ImageSize=\"34\" ImageWidth=\"1600\" ImageHeight=\"800\"></Page>\n"
      "\t\t<Page Image=\"2\" Type=\"Story\" ImageSize=\"100\" "
      "ImageWidth=\"600\" ImageHeight=\"800\"></Page>\n"
      "\t\t<Page Image=\"3\" Type=\"Story\" ImageSize=\"10\"></Page>\n"
      "\t</Pages>\n"
      "\t<GTIN>9784088725093</GTIN>\n"
      "</ComicInfo>";
  EXPECT_EQ(*got.comic_info, want);
  EXPECT_EQ(testing::ComicInfoSchemaVerdict(*got.comic_info), "");
}

// The book declares a series, a date and a direction on purpose: with the option off, none of them
// may show. Series falls back to the title and Year is written as 0 rather than left out.
TEST(FullComicInfoTest, WithoutTheOptionTheDefaultDocument) {
  const std::string book = Fixture(
      "<meta name=\"calibre:series\" content=\"Cal\"/>"
      "<dc:date>2011-03-04</dc:date>",
      " page-progression-direction=\"rtl\"");
  const Converted got = ConvertFull(book, "", /*full=*/false);
  ASSERT_TRUE(got.comic_info) << got.error;
  EXPECT_EQ(Element(*got.comic_info, "Series"), "T");
  EXPECT_EQ(Element(*got.comic_info, "Year"), "0");
  EXPECT_EQ(Element(*got.comic_info, "Manga"), std::nullopt);
  // ImageSize is an attribute, which `Element` cannot find, so the raw text is searched.
  EXPECT_EQ(got.comic_info->find("ImageSize"), std::string::npos);
}

// Checks whole sample books for schema validity and page count, plus a few elements that each one
// is known to declare.
TEST(FullComicInfoTest, RealBooksGiveValidDocuments) {
  struct Book {
    // Serves both as the failure label and as the name `PackBook` is given.
    const char* name;
    // Compared as text with PageCount, so it counts the pages of the finished comic, not the spine
    // entries or files of the book.
    int pages;
    std::map<std::string, std::optional<std::string>> want;
  };
  // Month and Day are expected without leading zeros. Rows list only elements worth pinning for
  // that book; the others are held to the schema alone.
  const std::vector<Book> books = {
      {"haruko-html-jpeg", 12, {{"Manga", "YesAndRightToLeft"}}},
      {"haruko-jpeg", 13, {{"Manga", "YesAndRightToLeft"}}},
      {"page-blanche",
       1,
       {{"Title", "Page Blanche"},
        {"Writer", "Boulet"},
        {"Penciller", "Bagieu Pénélope"},
        {"Year", "2012"},
        {"Month", "1"},
        {"Day", "18"},
        {"Manga", std::nullopt}}},
      {"page-blanche-bitmaps-in-spine",
       9,
       {{"Writer", "Boulet"}, {"Penciller", "Bagieu Pénélope"}}},
      {"vertically-scrollable-manga", 1, {{"Writer", "ムライ"}}},
      {"svg-in-spine", 6, {{"Writer", "ePub Sample project"}}},
  };
  const std::string dir = testing::MakeTempDir();
  for (const Book& b : books) {
    SCOPED_TRACE(b.name);
    const std::string epub = testing::PackBook(b.name, dir);
    // `ConvertFull` takes the book's bytes, not a path, so the packed file is read back here and
    // written again under that call's own directory.
    const Converted got = ConvertFull(testing::ReadFileOrEmpty(epub));
    ASSERT_TRUE(got.comic_info) << got.error;
    const std::string& doc = *got.comic_info;
    EXPECT_EQ(testing::ComicInfoSchemaVerdict(doc), "") << doc;
    EXPECT_EQ(Element(doc, "PageCount"), std::to_string(b.pages));
    for (const auto& [name, value] : b.want) {
      EXPECT_EQ(Element(doc, name), value) << name;
    }
  }
}

// Each page's facts agree with its source file, read on its own.
TEST(FullComicInfoTest, PageFactsOfARealBookMatchItsPictures) {
  const std::string dir = testing::MakeTempDir();
  const std::string epub =
      testing::PackBook("page-blanche-bitmaps-in-spine", dir);
  const Converted got = ConvertFull(testing::ReadFileOrEmpty(epub));
  ASSERT_TRUE(got.comic_info) << got.error;
  // Listed in the order the pages must have in the comic, since the index in this vector is used
  // as the Image number below. The cover and eight pages make the nine that the previous test
  // expects of this book.
  std::vector<std::string> sources = {"EPUB/Image/cover.jpg"};
  for (int i = 1; i <= 8; ++i) {
    // The fixed `00` gives three-digit names only while `i` is a single digit; a tenth page would
    // need different padding.
    sources.push_back("EPUB/Image/PageBlanche_Page_00" + std::to_string(i) +
                      ".jpg");
  }
  // Carried from one page to the next, so each search starts at the previous match. A page element
  // out of ascending order is then not found and fails the test.
  size_t at = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    // Read from the unpacked book directory rather than from the archive just made, so the
    // expected byte count does not depend on the conversion.
    const std::string picture = testing::ReadFileOrEmpty(
        testing::BooksDir() + "/page-blanche-bitmaps-in-spine/" + sources[i]);
    const auto size = cbz::ReadPictureSize(picture);
    ASSERT_TRUE(size) << sources[i];
    // The quote that closes the number keeps Image 1 from matching 10 or above. Only index 0 is
    // expected to be the front cover.
    const std::string page = "<Page Image=\"" + std::to_string(i) +
                             "\" Type=\"" + (i == 0 ? "FrontCover" : "Story") +
                             "\"";
    at = got.comic_info->find(page, at);
    ASSERT_NE(at, std::string::npos) << page;
    // Cuts the text down to this page's own line. Without that, the search below could be
    // satisfied by a later page with the same facts.
    const std::string line =
        got.comic_info->substr(at, got.comic_info->find('\n', at) - at);
    // The three attributes must follow one another in exactly this order. They are looked for
    // apart from the start of the element because a DoublePage attribute may stand between Type
    // and ImageSize.
    EXPECT_NE(
        line.find(" ImageSize=\"" + std::to_string(picture.size()) +
                  "\" ImageWidth=\"" + std::to_string(size->width) +
                  "\" ImageHeight=\"" + std::to_string(size->height) + "\""),
        std::string::npos)
        << line;
  }
}

}  // namespace
}  // namespace inkbinder
