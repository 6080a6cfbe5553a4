/*
 * Decodes package documents, written inline or taken from book files, and compares the records,
 * error texts, memory growth and time with expected values. The usual path runs from a document
 * string through MustDecode, which uses the default keep options, to small helpers that turn the
 * packed lists of people, items and spine numbers into plain vectors that one assertion can
 * compare. Tests of a reduced decode call DecodePackage themselves with a MetadataKeep, and
 * several then decode the same document with other options to show what the option changes. The
 * tests share only these helpers and no mutable state, so they do not depend on their order.
 */
#include "epub/package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "testing/books.h"
#include "testing/fs.h"
#include "testing/fuzz_checks.h"
#include "testing/peak_memory.h"

namespace inkbinder::epub {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "name/role" pairs, to compare contributor lists in one go.
Pairs NamesAndRoles(const People& people) {
  // List unpacks the length-prefixed string into records. Storage puts the role before the name,
  // but the records, and so these pairs, put the name first.
  Pairs out;
  for (const Contributor& c : people.List()) out.emplace_back(c.Name, c.Role);
  return out;
}

// Walks the items that were kept, in document order. An item dropped because an earlier one has
// its id does not show up, so the result also tells which duplicates were refused.
std::vector<std::string> Hrefs(const Manifest& manifest) {
  std::vector<std::string> out;
  for (size_t i = 0; i < manifest.Items.size(); ++i) {
    out.push_back(manifest.Items[i].Href);
  }
  return out;
}

// The idref of each spine entry.
std::vector<std::string> Refs(const Package& package) {
  // Spine.Refs holds id numbers, not text, and Id turns each back into the id. That works for an
  // id without any item too, so entries that point at nothing can still be compared by name.
  std::vector<std::string> out;
  for (uint32_t n : package.Spine.Refs) {
    out.emplace_back(package.Manifest.Items.Id(n));
  }
  return out;
}

// Decodes `doc`, failing the test on error.
Package MustDecode(const std::string& doc) {
  // The check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a Package. After a failure the caller goes on with an empty Package
  // instead of reading a value that is not there. The error text is only asked for when the check
  // fails.
  auto package = DecodePackage(doc);
  EXPECT_TRUE(package) << package.error().message << "\n" << doc;
  return package.value_or(Package{});
}

// A package whose metadata element holds `inner`.
std::string WithMetadata(const std::string& inner) {
  // Both prefixes used by the cases are declared here. There is no manifest and no spine, so what
  // a test sees comes from the metadata element alone.
  return "<package xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\"><metadata>" +
         inner + "</metadata></package>";
}

TEST(PackageTest, Epub2Package) {
  // One document with nearly every element the decoder knows, plus ones it must skip, such as the
  // guide and the attributes "file-as", "event", "toc" and "linear".
  const Package p =
      MustDecode(R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<package xmlns="http://www.idpf.org/2007/opf" unique-identifier="BookId" version="2.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"
            xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:identifier id="BookId" opf:scheme="ISBN">978-4-00-000000-0</dc:identifier>
    <dc:title>Space &amp; Time</dc:title>
    <dc:creator opf:role="aut" opf:file-as="Doe, Jane">Jane Doe</dc:creator>
    <dc:creator>Anonymous</dc:creator>
    <dc:contributor opf:role="ill">Kim Lee</dc:contributor>
    <dc:subject>Comics</dc:subject>
    <dc:subject>Science fiction</dc:subject>
    <dc:description>First line
second line</dc:description>
    <dc:publisher>Example Press</dc:publisher>
    <dc:date opf:event="publication">2011-03-04</dc:date>
    <dc:language>en</dc:language>
    <dc:language>fr</dc:language>
    <dc:type>Text</dc:type>
    <dc:source>urn:isbn:0</dc:source>
    <meta name="cover" content="cover-image"/>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="cover-image" href="images/cover.jpg" media-type="image/jpeg"/>
    <item id="page1" href="text/page1.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx">
    <itemref idref="page1"/>
    <itemref idref="cover-image" linear="no"/>
  </spine>
  <guide><reference type="cover" title="Cover" href="text/page1.xhtml"/></guide>
</package>
)");
  EXPECT_EQ(p.XMLName, "package");
  const Metadata& m = p.Metadata;
  EXPECT_EQ(m.XMLName, "metadata");
  EXPECT_EQ(m.ID, "978-4-00-000000-0");
  // The entity in the source text is resolved, so the field holds a plain ampersand.
  EXPECT_EQ(m.Title, "Space & Time");
  EXPECT_EQ(m.Description, "First line\nsecond line");
  EXPECT_EQ(m.Subjects,
            (std::vector<std::string>{"Comics", "Science fiction"}));
  // The role comes from the prefixed attribute, and a creator without one is kept with an empty
  // role. The sortable name in "file-as" is ignored.
  EXPECT_EQ(NamesAndRoles(m.Authors),
            (Pairs{{"Jane Doe", "aut"}, {"Anonymous", ""}}));
  // size() reads a counter kept beside the packed bytes, while the comparison above unpacks the
  // bytes, so this shows that the two agree.
  ASSERT_EQ(m.Authors.size(), 2u);
  EXPECT_EQ(m.Publisher, "Example Press");
  EXPECT_EQ(m.Languages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(m.Date, "2011-03-04");
  EXPECT_EQ(NamesAndRoles(m.Contributors), (Pairs{{"Kim Lee", "ill"}}));
  EXPECT_EQ(m.Types, std::vector<std::string>{"Text"});
  EXPECT_EQ(m.Source, "urn:isbn:0");

  EXPECT_EQ(p.Manifest.XMLName, "manifest");
  EXPECT_EQ(Hrefs(p.Manifest),
            (std::vector<std::string>{"toc.ncx", "images/cover.jpg",
                                      "text/page1.xhtml"}));
  // Indexing returns an item by value, built from the packed text. Binding it to a const reference
  // keeps that temporary alive until the end of the test.
  const ManifestItem& cover = p.Manifest.Items[1];
  EXPECT_EQ(cover.XMLName, "item");
  EXPECT_EQ(cover.ID, "cover-image");
  EXPECT_EQ(cover.MediaType, "image/jpeg");

  EXPECT_EQ(p.Spine.XMLName, "spine");
  EXPECT_EQ(p.Spine.PageDirection, "");
  // An entry marked linear="no" stays in the list at its place like any other. The spine follows
  // the manifest here, so both ids were already numbered when their entries were read.
  EXPECT_EQ(Refs(p), (std::vector<std::string>{"page1", "cover-image"}));
}

TEST(PackageTest, Epub3PackageWithRefinesAndTwoManifests) {
  const Package p = MustDecode(R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid"
         prefix="rendition: http://www.idpf.org/vocab/rendition/#">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:1234</dc:identifier>
    <dc:title id="t1">Night Train</dc:title>
    <meta refines="#t1" property="title-type">main</meta>
    <dc:creator id="c1">Akira Sato</dc:creator>
    <meta refines="#c1" property="role" scheme="marc:relators">aut</meta>
    <dc:language>ja</dc:language>
    <meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>
    <meta property="rendition:layout">pre-paginated</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="p1" href="p1.jpg" media-type="image/jpeg"/>
  </manifest>
  <manifest>
    <item id="p2" href="p2.jpg" media-type="image/jpeg"/>
  </manifest>
  <spine page-progression-direction="rtl">
    <itemref idref="p1" properties="page-spread-left"/>
    <itemref idref="p2"/>
  </spine>
</package>)");
  EXPECT_EQ(p.Metadata.ID, "urn:uuid:1234");
  // The title-type meta plays no part here: without main_title the last title element is taken,
  // and there is only one.
  EXPECT_EQ(p.Metadata.Title, "Night Train");
  // Refinements are separate meta elements: they fill nothing.
  EXPECT_EQ(NamesAndRoles(p.Metadata.Authors), (Pairs{{"Akira Sato", ""}}));
  EXPECT_EQ(p.Metadata.Languages, std::vector<std::string>{"ja"});
  // The modification time is the text of a meta with a property, not a "date" element, so it must
  // not end up in Date.
  EXPECT_EQ(p.Metadata.Date, "");
  // Items of a second manifest are appended to the same list, after those of the first.
  EXPECT_EQ(Hrefs(p.Manifest),
            (std::vector<std::string>{"nav.xhtml", "p1.jpg", "p2.jpg"}));
  EXPECT_EQ(p.Spine.PageDirection, "rtl");
  EXPECT_EQ(Refs(p), (std::vector<std::string>{"p1", "p2"}));
}

TEST(PackageTest, RepeatedRecordElementsMerge) {
  // A second metadata or spine element continues the record begun by the first instead of starting
  // a new one. Single fields are overwritten only where the later element supplies them, and lists
  // grow.
  const Package p = MustDecode(
      "<package>"
      "<metadata><title>First</title><publisher>P</publisher>"
      "<subject>a</subject></metadata>"
      "<spine page-progression-direction=\"rtl\"><itemref idref=\"1\"/></spine>"
      "<metadata><title>Second</title><subject>b</subject></metadata>"
      "<spine><itemref idref=\"2\"/></spine>"
      "</package>");
  EXPECT_EQ(p.Metadata.Title, "Second");
  // The second metadata element has no publisher, so the value from the first must survive.
  EXPECT_EQ(p.Metadata.Publisher, "P");
  EXPECT_EQ(p.Metadata.Subjects, (std::vector<std::string>{"a", "b"}));
  // The second spine lacks the direction attribute, and a missing attribute leaves the earlier
  // value alone. The document below shows that a present one replaces it.
  EXPECT_EQ(p.Spine.PageDirection, "rtl");
  // There is no manifest at all, so neither id has an item. The entries are kept because no
  // manifest element came before them.
  EXPECT_EQ(Refs(p), (std::vector<std::string>{"1", "2"}));

  const Package q = MustDecode(
      "<package><spine page-progression-direction=\"rtl\"/>"
      "<spine page-progression-direction=\"ltr\"/></package>");
  EXPECT_EQ(q.Spine.PageDirection, "ltr");
}

TEST(PackageTest, SingleTextFieldsKeepTheLastOccurrence) {
  // The second case matters for the rule of the last one: an empty title still counts as an
  // occurrence and clears "One". Text is otherwise kept as read, with its white space. Comments
  // and child elements drop out of it, CDATA joins it, and a CR LF pair becomes one line feed.
  const struct {
    std::string metadata;
    std::string title;
  } cases[] = {
      {"<dc:title>One</dc:title><dc:title>Two</dc:title>", "Two"},
      {"<dc:title>One</dc:title><dc:title/>", ""},
      {"<dc:title>\n      Indented\n    </dc:title>", "\n      Indented\n    "},
      {"<dc:title>A<!-- c -->B<i>skipped</i>C<![CDATA[ & D]]></dc:title>",
       "ABC & D"},
      {"<dc:title>a\r\nb</dc:title>", "a\nb"},
      // Only direct children of metadata count, and names are case-sensitive.
      {"<x><dc:title>Deep</dc:title></x><dc:Title>Upper</dc:Title>", ""},
      {"<undeclared:title>Any prefix</undeclared:title>", "Any prefix"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustDecode(WithMetadata(c.metadata)).Metadata.Title, c.title)
        << c.metadata;
  }
}

TEST(PackageTest, RolesAndCreators) {
  // Prefixes are ignored when attributes are matched, so "role" and "opf:role" fill the same field
  // and the later one wins. That gives "ill" for C and "art" for D, whose attributes differ in
  // which form comes last.
  const Package p = MustDecode(
      WithMetadata("<dc:creator opf:role=\"aut\">A</dc:creator>"
                   "<dc:creator>B</dc:creator>"
                   "<dc:creator opf:role=\"aut\" role=\"ill\">C</dc:creator>"
                   "<dc:creator role=\"ill\" opf:role=\"art\">D</dc:creator>"
                   "<dc:creator opf:role=\"\">E</dc:creator>"));
  EXPECT_EQ(
      NamesAndRoles(p.Metadata.Authors),
      (Pairs{{"A", "aut"}, {"B", ""}, {"C", "ill"}, {"D", "art"}, {"E", ""}}));
}

TEST(PackageTest, FieldsOutsideTheirRecordAreIgnored) {
  // A field counts only as a direct child of its own record. The stray item sits beside the
  // manifest, the nested one is a level too deep inside "group", and neither may be added.
  const Package p = MustDecode(
      "<package><title>Not in metadata</title>"
      "<item id=\"stray\" href=\"x\"/>"
      "<manifest><group><item id=\"nested\" href=\"y\"/></group></manifest>"
      "<Metadata><title>Wrong case</title></Metadata></package>");
  EXPECT_EQ(p.Metadata.Title, "");
  // XMLName is filled when the record's element is met, so an empty one shows that "Metadata" with
  // a capital was not taken for "metadata".
  EXPECT_EQ(p.Metadata.XMLName, "");
  EXPECT_TRUE(p.Manifest.Items.empty());
  // The manifest element itself was seen although nothing in it was kept, which tells an empty
  // manifest from an absent one.
  EXPECT_EQ(p.Manifest.XMLName, "manifest");
}

TEST(PackageTest, PrefixedRootAndTrailingGarbage) {
  // Decoding ends with the root's end tag, so the broken markup, the unknown entity and the
  // invalid byte after it raise no error. The "dc" prefix is never declared in this document, and
  // its title is accepted all the same.
  const Package p = MustDecode(
      "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\">"
      "<opf:metadata><dc:title>T</dc:title></opf:metadata></opf:package>"
      "\n garbage <<< &nope; \xff");
  EXPECT_EQ(p.XMLName, "package");
  EXPECT_EQ(p.Metadata.Title, "T");
}

TEST(PackageTest, DecodeErrors) {
  const struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {"", "EOF"},
      {"<container/>", "expected element type <package> but have <container>"},
      {"<?xml version=\"1.1\"?><package/>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<package/>",
       "xml: encoding \"ISO-8859-1\" declared but no character-set converter "
       "is available"},
      {"<package>\n<metadata>\n<dc:title>&nbsp;</dc:title>",
       "XML syntax error on line 3: invalid character entity &nbsp;"},
      {"<package>\n<manifest>\n", "XML syntax error on line 3: unexpected EOF"},
      {"<package><metadata></package>",
       "XML syntax error on line 1: element <metadata> closed by </package>"},
      {"<package><spine><x>&amp", "XML syntax error on line 1: unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto p = DecodePackage(c.doc);
    // This has to stop the test on a surprise success, since the next line reads the error, which
    // a successful result does not have.
    ASSERT_FALSE(p) << c.doc;
    EXPECT_EQ(p.error().message, c.want) << c.doc;
  }
}

TEST(PackageTest, HostileInput) {
  // A decoder that used one stack frame for each open element could exhaust the stack at this
  // depth, so skipping a subtree has to work without deep recursion.
  constexpr int kDepth = 100000;
  std::string deep = "<package><metadata><title>";
  for (int i = 0; i < kDepth; ++i) deep += "<b>";
  deep += "hidden";
  for (int i = 0; i < kDepth; ++i) deep += "</b>";
  deep += "shown</title></metadata></package>";
  // The text inside the nested elements belongs to them and not to the title. Text after the last
  // of them is added to the title again.
  EXPECT_EQ(MustDecode(deep).Metadata.Title, "shown");

  // The whole text has 700066 bytes, so the cut falls at byte 350033. That is 50001 bytes into the
  // run of end tags: 12500 of them are complete, a lone "<" follows, and 87500 nested elements are
  // still open when the input ends.
  auto unclosed = DecodePackage(deep.substr(0, deep.size() / 2));
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().message,
            "XML syntax error on line 1: unexpected EOF");

  // One attribute of 1048576 bytes must come back unchanged, so no fixed limit may cut a value
  // short while it is read or packed.
  const std::string big(1 << 20, 'h');
  const Package p = MustDecode("<package><manifest><item href=\"" + big +
                               "\" id=\"x\"/></manifest></package>");
  // The count is asserted first because the next line indexes the list, which needs at least one
  // item.
  ASSERT_EQ(p.Manifest.Items.size(), 1u);
  EXPECT_EQ(p.Manifest.Items[0].Href, big);
}

TEST(PackageTest, FindIDInManifest) {
  // The third item repeats the id of the first with another href, so finding "first.jpg" shows
  // that the earlier item wins.
  const Package p = MustDecode(
      "<package><manifest>"
      "<item id=\"p1\" href=\"first.jpg\"/>"
      "<item id=\"p2\" href=\"second.jpg\"/>"
      "<item id=\"p1\" href=\"duplicate.jpg\"/>"
      "</manifest></package>");
  // The ids that must not be found differ from a real one by letter case, by a trailing space or
  // by being only its beginning, which pins the comparison to whole ids, byte for byte.
  const struct {
    const char* id;
    const char* href;  // nullptr: not found
  } cases[] = {
      {"p1", "first.jpg"}, {"p2", "second.jpg"}, {"P1", nullptr},
      {"p1 ", nullptr},    {"p", nullptr},
  };
  for (const auto& c : cases) {
    auto item = FindIDInManifest(p, c.id);
    if (c.href == nullptr) {
      EXPECT_FALSE(item) << c.id;
    } else {
      ASSERT_TRUE(item) << c.id;
      EXPECT_EQ(item->Href, c.href);
    }
  }
}

TEST(PackageTest, ParseRootfileReadErrors) {
  // Both error texts name the step that failed and the path. The missing file fails at "open",
  // while "/" exists and fails at "read" because it is a directory.
  auto missing = ParseRootfile("/nonexistent-inkbinder-dir/content.opf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open /nonexistent-inkbinder-dir/content.opf: no such file or "
            "directory");

  auto directory = ParseRootfile("/");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read /: is a directory");
}

TEST(PackageTest, RealBookPackage) {
  auto p =
      ParseRootfile(testing::BooksDir() + "/haruko-html-jpeg/OPS/package.opf");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Metadata.ID, "urn:uuid:A649F639-6C1F-1014-8CC3-F813564D7508");
  EXPECT_EQ(p->Metadata.Title, "ハルコさんの彼氏");
  EXPECT_EQ(p->Metadata.Languages, std::vector<std::string>{"ja-jp"});
  EXPECT_TRUE(p->Metadata.Authors.empty());
  // These sizes are asserted, not merely expected, because the lines after them index the items
  // and call front and back on the spine, which would be undefined on shorter lists.
  ASSERT_EQ(p->Manifest.Items.size(), 30u);
  EXPECT_EQ(p->Manifest.Items[3].ID, "j01");
  EXPECT_EQ(p->Manifest.Items[3].Href, "images/01.jpg");
  EXPECT_EQ(p->Manifest.Items[3].MediaType, "image/jpeg");
  EXPECT_EQ(p->Spine.PageDirection, "rtl");
  ASSERT_EQ(p->Spine.Refs.size(), 13u);
  EXPECT_EQ(Refs(*p).front(), "p01");
  EXPECT_EQ(Refs(*p).back(), "about");

  // Goes the full way from the spine to a file: entry number, id text, manifest item, href.
  auto page = FindIDInManifest(*p, Refs(*p).front());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Href, "xhtml/p01.xhtml");
}

// Every real book's container and package document, and documents whose
// attributes repeat, read from a file through buffers as small as a byte:
// the same tokens, records and errors as held in memory.
TEST(PackageTest, FileThroughAnyBufferDecodesAlike) {
  // In this document the attributes repeat with and without prefixes, so a wrong choice between
  // them changes the result. It must stay the first element, since docs[0] is decoded again below
  // with the values spelled out; the files from the books are only appended.
  std::vector<std::string> docs = {
      "<package><manifest><item id=\"a\" href=\"1\" x:id=\"b\" id=\"c\" "
      "media-type='image/png' opf:href='2'/></manifest><spine "
      "page-progression-direction='rtl' page-progression-direction='ltr'>"
      "<itemref idref='a' idref='c'/></spine><metadata><dc:creator "
      "role='aut' opf:role='ill'>N</dc:creator></metadata></package>",
  };
  for (const auto& file :
       std::filesystem::recursive_directory_iterator(testing::BooksDir())) {
    const std::string path = file.path().string();
    if (path.ends_with(".opf") || path.ends_with("container.xml")) {
      docs.push_back(testing::ReadFileOrEmpty(path));
    }
  }
  // Guards against a books directory that is empty or misplaced, where the loop below would pass
  // after checking little more than the inline document.
  ASSERT_GT(docs.size(), 10u);
  // An empty string is the answer that counts as agreement; anything else is printed along with
  // the failure.
  for (const std::string& doc : docs) EXPECT_EQ(testing::CheckXml(doc), "");

  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/p.opf", docs[0]);
  auto p = DecodePackage(xml::Input::Open(dir + "/p.opf", 3).value());
  ASSERT_TRUE(p) << p.error().message;
  // The item's id is given as "a", then "b" with a prefix, then "c", and its href as "1", then
  // "2". The last of each is taken.
  ASSERT_EQ(p->Manifest.Items.size(), 1u);
  EXPECT_EQ(p->Manifest.Items[0].ID, "c");
  EXPECT_EQ(p->Manifest.Items[0].Href, "2");
  EXPECT_EQ(p->Spine.PageDirection, "ltr");
  // The idref repeats as well. Had the first value "a" been used, the entry would have found no
  // item after the manifest and been left out.
  EXPECT_EQ(Refs(*p), std::vector<std::string>{"c"});
  EXPECT_EQ(NamesAndRoles(p->Metadata.Authors), (Pairs{{"N", "ill"}}));
}

// Spine entries keep numbers of ids: an id the spine names before any item
// has it finds the item that comes later, and only the first item of an id
// is ever kept.
TEST(PackageTest, SpineFindsItemsWhereverTheyComeAndOnlyTheFirst) {
  // The spine comes first and numbers its ids in order: "late" is 0, "gone" 1, the empty id of the
  // bare itemref 2 and "a" 3. The manifests then attach items to those numbers. An item without an
  // id has the empty id, so "no-id" goes to number 2 and the bare item after it is dropped as a
  // repeat.
  const Package p = MustDecode(
      "<package><spine><itemref idref=\"late\"/><itemref idref=\"gone\"/>"
      "<itemref/><itemref idref=\"a\"/></spine><manifest>"
      "<item id=\"a\" href=\"a1\" media-type=\"image/png\"/>"
      "<item id=\"a\" href=\"a2\"/><item href=\"no-id\"/>"
      "<item/></manifest><manifest><item id=\"late\" href=\"l\"/>"
      "<item id=\"late\" href=\"l2\"/></manifest></package>");
  EXPECT_EQ(Refs(p), (std::vector<std::string>{"late", "gone", "", "a"}));
  EXPECT_EQ(Hrefs(p.Manifest), (std::vector<std::string>{"a1", "no-id", "l"}));
  const ManifestItems& items = p.Manifest.Items;
  // The rows stand in the order of the spine entries, since row i is checked against Spine.Refs[i]
  // below.
  const struct {
    const char* id;
    const char* href;  // nullptr: no item
  } cases[] = {{"late", "l"}, {"gone", nullptr}, {"", "no-id"}, {"a", "a1"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    // Looks the item up by its number, and FindIDInManifest further down does it by text. Both
    // ways must give the same item, or none for "gone".
    const auto item = items.ItemOf(p.Spine.Refs[i]);
    ASSERT_EQ(item.has_value(), cases[i].href != nullptr);
    if (item) {
      EXPECT_EQ(item->Href, cases[i].href);
    }
    auto found = FindIDInManifest(p, cases[i].id);
    ASSERT_EQ(found.has_value(), cases[i].href != nullptr);
    if (found) {
      EXPECT_EQ(found->Href, cases[i].href);
    }
  }
  EXPECT_EQ(items[0].MediaType, "image/png");
  // The index here is a place among the kept items, not an id number: "late" is item 2 although
  // its id is numbered 0.
  EXPECT_EQ(items[2].ID, "late");
}

// A spine entry read after a manifest that finds no item is not kept and
// numbers no id; one before any manifest is kept. An entry left out whose id
// a later manifest gives an item is found all the same (the spine is read
// again), in memory and from a file alike.
TEST(PackageTest, EntriesAfterTheManifestThatFindNothingCostNothing) {
  const std::string kItems =
      "<manifest><item id=\"a\" href=\"a\" media-type=\"image/png\"/>"
      "</manifest>";
  // The third case needs the second reading of the spine: "late" is passed over at first, then
  // gets an item, so the final list has it at its proper place and again from the second spine,
  // while "m" stays out. In the fourth case the later manifest only repeats "a", so "m" still
  // finds nothing.
  const struct {
    const char* name;
    std::string doc;
    std::vector<std::string> refs;
    size_t ids;  // numbered in the manifest's items
  } cases[] = {
      {"after the manifest",
       "<package>" + kItems +
           "<spine><itemref idref=\"m1\"/><itemref idref=\"a\"/>"
           "<itemref idref=\"m2\"/><itemref/></spine></package>",
       {"a"},
       1},
      {"before the manifest",
       "<package><spine><itemref idref=\"m1\"/><itemref idref=\"a\"/>"
       "</spine>" +
           kItems + "</package>",
       {"m1", "a"},
       2},
      {"a later manifest gives one an item",
       "<package>" + kItems +
           "<spine><itemref idref=\"late\"/><itemref idref=\"m\"/>"
           "<itemref idref=\"a\"/></spine><manifest>"
           "<item id=\"late\" href=\"l\"/></manifest><spine>"
           "<itemref idref=\"late\"/></spine></package>",
       {"late", "a", "late"},
       2},
      {"a later manifest gives none an item",
       "<package>" + kItems +
           "<spine><itemref idref=\"m\"/><itemref idref=\"a\"/></spine>"
           "<manifest><item id=\"a\" href=\"a2\"/></manifest></package>",
       {"a"},
       1},
  };
  const std::string dir = testing::MakeTempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Package p = MustDecode(c.doc);
    EXPECT_EQ(Refs(p), c.refs);
    // Counts numbered ids, with or without an item. An entry that was left out must not have added
    // one: in the first case only "a" is numbered although the spine names three other ids, one of
    // them empty.
    EXPECT_EQ(p.Manifest.Items.ids(), c.ids);
    testing::WriteFileOrDie(dir + "/p.opf", c.doc);
    // From a file, reading the spine again means going back to the start of the input, which a
    // document held in memory does not put to the test.
    auto from_file = DecodePackage(xml::Input::Open(dir + "/p.opf", 5).value());
    ASSERT_TRUE(from_file) << from_file.error().message;
    EXPECT_EQ(Refs(*from_file), c.refs);
    EXPECT_EQ(testing::CheckXml(c.doc), "");
  }
}

// What a conversion keeps of the metadata: the fields ComicInfo.xml
// carries, the first language and the people the filter accepts.
TEST(PackageTest, KeepingLessLeavesTheRestEmpty) {
  const std::string doc = WithMetadata(
      "<dc:identifier>id</dc:identifier><dc:title>T</dc:title>"
      "<dc:language>ja</dc:language><dc:language>fr</dc:language>"
      "<dc:subject>s</dc:subject><dc:type>t</dc:type><dc:date>d</dc:date>"
      "<dc:source>src</dc:source><dc:description>D</dc:description>"
      "<dc:publisher>P</dc:publisher>"
      "<dc:creator>A</dc:creator><dc:creator opf:role=\"xyz\">B</dc:creator>"
      "<dc:contributor opf:role=\"ill\">C</dc:contributor>"
      "<dc:contributor>E</dc:contributor>");
  // Accepts a creator without a role and anyone with the role "ill". Of the four people that keeps
  // A and C: B has another role, and E is a contributor without one. The lambda captures nothing,
  // as it must to convert to the plain function pointer PersonFilter.
  auto keep = [](bool creator, std::string_view role) {
    return (creator && role.empty()) || role == "ill";
  };
  auto lean = DecodePackage(doc, {.all = false, .people = keep});
  ASSERT_TRUE(lean) << lean.error().message;
  const Metadata& m = lean->Metadata;
  EXPECT_EQ(m.Title, "T");
  EXPECT_EQ(m.Description, "D");
  EXPECT_EQ(m.Publisher, "P");
  // A reduced decode keeps the first language and drops the others, unlike single fields such as
  // the title, which keep the last.
  EXPECT_EQ(m.Languages, std::vector<std::string>{"ja"});
  EXPECT_EQ(NamesAndRoles(m.Authors), (Pairs{{"A", ""}}));
  EXPECT_EQ(NamesAndRoles(m.Contributors), (Pairs{{"C", "ill"}}));
  for (const std::string* unread : {&m.ID, &m.Date, &m.Source}) {
    EXPECT_EQ(*unread, "");
  }
  EXPECT_TRUE(m.Subjects.empty());
  EXPECT_TRUE(m.Types.empty());

  // The same document under the default options shows that the fields missing above were dropped
  // by choice and not for want of input.
  const Package whole = MustDecode(doc);
  EXPECT_EQ(whole.Metadata.Languages, (std::vector<std::string>{"ja", "fr"}));
  EXPECT_EQ(whole.Metadata.Authors.size(), 2u);
  EXPECT_EQ(whole.Metadata.Contributors.size(), 2u);
  EXPECT_EQ(whole.Metadata.ID, "id");
}

// What the full ComicInfo.xml needs: the first date, distinct subjects,
// the first identifier and source of each kind, collections with what
// later metas say of them and calibre's series.
TEST(PackageTest, ComicKeepTakesTheFirstOfEachAndRefinesEarlierElements) {
  // The first role meta refines "a" before that creator appears. Several other elements repeat
  // with different values, so that taking the first and taking the last give different results.
  const std::string doc = WithMetadata(
      "<dc:title>T</dc:title>"
      "<dc:date>2001</dc:date><dc:date>2002</dc:date>"
      "<dc:subject>s</dc:subject><dc:subject/><dc:subject>s</dc:subject>"
      "<dc:subject>u</dc:subject>"
      "<dc:identifier>x1</dc:identifier>"
      "<dc:identifier opf:scheme=\"ISBN\">i1</dc:identifier>"
      "<dc:identifier>i2</dc:identifier><dc:identifier>w1</dc:identifier>"
      "<dc:source>w2</dc:source><dc:source>w3</dc:source>"
      "<meta refines=\"#a\" property=\"role\">ill</meta>"
      "<dc:creator id=\"a\">A</dc:creator>"
      "<meta refines=\"#a\" property=\"role\">trl</meta>"
      "<meta refines=\"#a\" property=\"role\">edt</meta>"
      "<dc:creator id=\"b\" opf:role=\"aut\">B</dc:creator>"
      "<meta refines=\"#b\" property=\"role\">ill</meta>"
      "<dc:contributor id=\"c\">C</dc:contributor>"
      "<meta refines=\"#c\" property=\"role\" scheme=\"marc:relators\">clr"
      "</meta>"
      "<meta refines=\"#nobody\" property=\"role\">aut</meta>"
      "<meta property=\"belongs-to-collection\" id=\"k\">K</meta>"
      "<meta refines=\"#k\" property=\"collection-type\">set</meta>"
      "<meta refines=\"#k\" property=\"collection-type\">series</meta>"
      "<meta refines=\"#k\" property=\"group-position\">2</meta>"
      "<meta property=\"belongs-to-collection\">L</meta>"
      "<meta name=\"calibre:series\" content=\"S1\"/>"
      "<meta name=\"calibre:series\" content=\"S2\"/>"
      "<meta name=\"calibre:series_index\" content=\"1.0\"/>");
  // Kind 1: starts with "w"; kind 2: with "i"; others are not kept.
  const IdentifierKind kind = [](std::string_view value, std::string_view) {
    // Of the identifiers, "x1" has kind 0 and is dropped, "i1" is the first of kind 2, "i2"
    // repeats that kind and "w1" is the first of kind 1. Sources are counted apart from
    // identifiers: "w2" is kept although "w1" already took kind 1, and "w3" is then a repeat.
    return value.starts_with('w') ? 1 : value.starts_with('i') ? 2 : 0;
  };
  auto comic = DecodePackage(
      doc,
      {.all = false, .people = nullptr, .comic = true, .identifiers = kind});
  ASSERT_TRUE(comic) << comic.error().message;
  const Metadata& m = comic->Metadata;
  EXPECT_EQ(m.FirstDate, "2001");
  // Date, the last one, is filled only in a full decode; with comic alone the first goes to
  // FirstDate.
  EXPECT_EQ(m.Date, "");
  // The empty subject and the second "s" are both passed over, and the order of first appearance
  // is kept.
  EXPECT_EQ(m.Subjects, (std::vector<std::string>{"s", "u"}));
  EXPECT_EQ(m.Identifiers,
            (std::vector<Identifier>{{"i1", "ISBN"}, {"w1", ""}}));
  EXPECT_EQ(m.Sources, std::vector<std::string>{"w2"});
  // Without a roles callback the metas that refine a person are not applied, so A has no role and
  // B has only that of its attribute.
  EXPECT_EQ(NamesAndRoles(m.Authors), (Pairs{{"A", ""}, {"B", "aut"}}));
  EXPECT_TRUE(m.Credited.empty()) << "no roles asked for";
  // K is called "set" first and "series" later, and the first stays. L has no id, so no meta can
  // refine it and its other fields remain empty.
  EXPECT_EQ(m.Collections,
            (std::vector<Collection>{{"K", "set", "2"}, {"L", "", ""}}));
  EXPECT_EQ(m.CalibreSeries, "S1");
  EXPECT_EQ(m.CalibreSeriesIndex, "1.0");

  // Decoded whole, every identifier and source is kept, and the single
  // fields keep their last value as before.
  const Package whole = MustDecode(doc);
  EXPECT_EQ(whole.Metadata.Identifiers.size(), 4u);
  EXPECT_EQ(whole.Metadata.Sources.size(), 2u);
  EXPECT_EQ(whole.Metadata.Date, "2002");
  // A full decode fills the fields of the comic keep as well, so first and last date are both
  // available there.
  EXPECT_EQ(whole.Metadata.FirstDate, "2001");
  EXPECT_EQ(whole.Metadata.ID, "w1");
  EXPECT_EQ(whole.Metadata.Source, "w3");
}

// The bits test roles give: one per code, of any letter case, so that the
// decoder is seen to hand the text over as it is.
uint32_t TestRoleBits(std::string_view role) {
  // Each code has a bit of its own, so a sum tells exactly which roles arrived: 3 is "aut" with
  // "ill", and 12 is "EDT" with "cov". The comparison is exact, so a decoder that changed the
  // letter case would lose the 4 of "EDT".
  if (role == "aut") return 1;
  if (role == "ill") return 2;
  if (role == "EDT") return 4;
  if (role == "cov") return 8;
  return 0;
}

// A person of Credited, written out to compare lists in one go.
struct Credit {
  // The order of the fields matters, because the tables and CreditsOf fill them by position.
  std::string name;
  uint32_t fields = 0;
  bool creator = false;
  bool has_role = false;

  bool operator==(const Credit&) const = default;
};
// Lets gtest print a readable list when a comparison fails; a creator Ann with bits 3 appears as
// "Ann/3/creator/with a role".
std::ostream& operator<<(std::ostream& out, const Credit& c) {
  return out << c.name << "/" << c.fields << (c.creator ? "/creator" : "")
             << (c.has_role ? "/with a role" : "");
}

std::vector<Credit> CreditsOf(const Metadata& m) {
  std::vector<Credit> out;
  // The visited name is a view into the packed string of the credits, so it is copied to let the
  // result outlive the metadata.
  m.Credited.ForEach([&](std::string_view name, const PersonRoles& roles) {
    out.push_back(
        {std::string(name), roles.fields, roles.creator, roles.has_role});
  });
  return out;
}

// With roles asked for, creators and contributors share one list in
// document order, each with the bits of its role attribute and of every
// role meta refining it after it; only the people whose roles give bits,
// and creators given no role, are kept.
TEST(PackageTest, RolesGiveEveryPersonTheBitsOfAllItsRoles) {
  // In the first case Ed's attribute "ann" gives no bits and his two metas give 4 and 8, hence 12.
  // Sigil is dropped because "bkp" is a role even though it gives no bits, while Bo stays because
  // white space is no role at all. With the id "d" given three times, the meta reaches only First;
  // Third is kept for its own attribute, and Second has nothing.
  const struct {
    const char* name;
    std::string metadata;
    std::vector<Credit> want;
  } cases[] = {
      {"attribute and metas, any scheme, in document order",
       "<dc:contributor opf:role=\"ill\">Pam</dc:contributor>"
       "<dc:creator id=\"a\" opf:role=\"aut\">Ann</dc:creator>"
       "<meta refines=\"#a\" property=\"role\" scheme=\"marc:relators\">ill"
       "</meta>"
       "<dc:contributor id=\"e\" role=\"ann\">Ed</dc:contributor>"
       "<meta refines=\"#e\" property=\"role\">EDT</meta>"
       "<meta refines=\"#e\" property=\"role\" scheme=\"x\">cov</meta>",
       {{"Pam", 2, false, true},
        {"Ann", 3, true, true},
        {"Ed", 12, false, true}}},
      {"a meta before its person, or refining no one, gives nothing",
       "<meta refines=\"#a\" property=\"role\">ill</meta>"
       "<dc:creator id=\"a\">Ann</dc:creator>"
       "<meta refines=\"#nobody\" property=\"role\">aut</meta>"
       "<meta refines=\"a\" property=\"role\">aut</meta>",
       {{"Ann", 0, true, false}}},
      {"a role that gives no bits is still a role; a blank one is none",
       "<dc:creator id=\"p\">Sigil</dc:creator>"
       "<meta refines=\"#p\" property=\"role\">bkp</meta>"
       "<dc:creator id=\"b\" opf:role=\" \">Bo</dc:creator>"
       "<meta refines=\"#b\" property=\"role\">\n</meta>",
       {{"Bo", 0, true, false}}},
      {"kept: creators without a role, people whose roles give bits",
       "<dc:creator>Cre</dc:creator>"
       "<dc:creator opf:role=\"xyz\">Gone1</dc:creator>"
       "<dc:contributor>Gone2</dc:contributor>"
       "<dc:contributor opf:role=\"bkp\">Gone3</dc:contributor>"
       "<dc:contributor id=\"k\" opf:role=\"bkp\">Gone4</dc:contributor>"
       "<dc:contributor id=\"l\">Late</dc:contributor>"
       "<dc:contributor opf:role=\"cov\">Cov</dc:contributor>"
       "<meta refines=\"#l\" property=\"role\">ill</meta>",
       {{"Cre", 0, true, false},
        {"Late", 2, false, true},
        {"Cov", 8, false, true}}},
      {"a repeated id refers to its first person; the second has no place",
       "<dc:contributor id=\"d\">First</dc:contributor>"
       "<dc:contributor id=\"d\">Second</dc:contributor>"
       "<dc:contributor id=\"d\" opf:role=\"aut\">Third</dc:contributor>"
       "<meta refines=\"#d\" property=\"role\">ill</meta>",
       {{"First", 2, false, true}, {"Third", 1, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = WithMetadata(c.metadata);
    // The people filter refuses everyone, so if it were consulted the lists of people would come
    // out empty and the comparison would fail.
    auto p = DecodePackage(doc, {.all = false,
                                 .people =
                                     [](bool, std::string_view) {
                                       return false;  // not asked with roles
                                     },
                                 .comic = true,
                                 .roles = TestRoleBits});
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(CreditsOf(p->Metadata), c.want);
    // With roles asked for, people go into the shared list alone and must not be stored a second
    // time here.
    EXPECT_TRUE(p->Metadata.Authors.empty());
    EXPECT_TRUE(p->Metadata.Contributors.empty());
    // Without roles asked for, the lists of the default document.
    EXPECT_TRUE(MustDecode(doc).Metadata.Credited.empty());
  }
}

// With the main title asked for, Title is the first title a title-type
// meta calls "main", else the first title; blank titles never are.
TEST(PackageTest, MainTitle) {
  // In the case of two main titles, the metas name C, then A, then B. A replaces C because it
  // stands earlier in the document, and neither B nor the later D can replace A. Comparing "main"
  // ignores white space around the word but not letter case, so "Main" does not count and the
  // first title with text is taken.
  const struct {
    const char* name;
    std::string metadata;
    std::string title;
  } cases[] = {
      {"the main title refined after an earlier title",
       "<dc:title>A subtitle</dc:title><dc:title id=\"m\">Main</dc:title>"
       "<meta refines=\"#m\" property=\"title-type\"> main\n</meta>"
       "<dc:title>11th Edition</dc:title>",
       "Main"},
      {"nothing refined: the first title, its text as it is read",
       "<dc:title>  \n\t</dc:title><dc:title/>"
       "<dc:title id=\"t\">\n  First &amp; more\n</dc:title>"
       "<dc:title id=\"u\">Second</dc:title>"
       "<meta refines=\"#t\" property=\"title-type\">subtitle</meta>"
       "<meta refines=\"#u\" property=\"title-type\">Main</meta>",
       "\n  First & more\n"},
      {"a blank main title is passed over",
       "<dc:title>First</dc:title><dc:title id=\"b\"> </dc:title>"
       "<meta refines=\"#b\" property=\"title-type\">main</meta>",
       "First"},
      {"a meta before its title, or refining no title, counts for nothing",
       "<meta refines=\"#m\" property=\"title-type\">main</meta>"
       "<dc:title>First</dc:title><dc:title id=\"m\">Main</dc:title>"
       "<dc:creator id=\"c\">C</dc:creator>"
       "<meta refines=\"#c\" property=\"title-type\">main</meta>",
       "First"},
      {"of two main titles, the first in document order",
       "<dc:title>Zero</dc:title><dc:title id=\"a\">A</dc:title>"
       "<dc:title id=\"b\">B</dc:title><dc:title id=\"c\">C</dc:title>"
       "<meta refines=\"#c\" property=\"title-type\">main</meta>"
       "<meta refines=\"#a\" property=\"title-type\">main</meta>"
       "<meta refines=\"#b\" property=\"title-type\">main</meta>"
       "<dc:title id=\"d\">D</dc:title>"
       "<meta refines=\"#d\" property=\"title-type\">main</meta>",
       "A"},
      {"a repeated id refers to its first title",
       "<dc:title id=\"t\">One</dc:title><dc:title id=\"t\">Two</dc:title>"
       "<meta refines=\"#t\" property=\"title-type\">main</meta>",
       "One"},
      {"the main title is the first title",
       "<dc:title id=\"t\">One</dc:title>"
       "<meta refines=\"#t\" property=\"title-type\">main</meta>"
       "<dc:title id=\"s\">Two</dc:title>"
       "<meta refines=\"#s\" property=\"title-type\">main</meta>",
       "One"},
      {"every title blank", "<dc:title> </dc:title><dc:title/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = WithMetadata(c.metadata);
    // The option main_title takes effect only together with comic or a full decode, so comic is
    // set here as well.
    auto p =
        DecodePackage(doc, {.all = false, .comic = true, .main_title = true});
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Metadata.Title, c.title);
  }
  // Without it, the last title.
  EXPECT_EQ(MustDecode(WithMetadata(cases[0].metadata)).Metadata.Title,
            "11th Edition");
}

// Repeated subjects, metas refining no one, identifiers of a kept kind,
// titles that can no longer be the main one and roles given again and again
// cost nothing once the first is kept; titles called main in the reverse of
// their order cost time in proportion to their number.
TEST(PackageTest, ComicKeepDoesNotGrowWithPadding) {
  // Each round adds two titles of 100 bytes, which makes 40000000 bytes of title text alone over
  // the loop. Keeping it would exceed the limit of 2 MiB checked below many times over.
  constexpr int kPadding = 200000;
  const std::string text(100, 't');
  // The main title is settled before the padding begins. No later title can come before "m" in
  // document order, so the decoder has no reason to keep any of them, even those that a meta calls
  // main.
  std::string inner =
      "<dc:title>First</dc:title><dc:title id=\"m\">Main</dc:title>"
      "<meta refines=\"#m\" property=\"title-type\">main</meta>"
      "<dc:creator id=\"a\">A</dc:creator>";
  for (int i = 0; i < kPadding; ++i) {
    const std::string n = std::to_string(i);
    inner += "<dc:subject>s</dc:subject><dc:identifier>i</dc:identifier>";
    inner += "<meta refines=\"#z" + n + "\" property=\"role\">aut</meta>";
    // Alternates between two roles for the same person. Their bits are merged, so A ends with 1
    // and 2, which is 3, however often they repeat.
    inner += std::string("<meta refines=\"#a\" property=\"role\">") +
             (i % 2 ? "ill" : "aut") + "</meta>";
    inner += "<dc:title id=\"t" + n + "\">" + text + "</dc:title>";
    inner += "<dc:title>" + text + "</dc:title>";
    inner +=
        "<meta refines=\"#t" + n + "\" property=\"title-type\">main</meta>";
  }
  const IdentifierKind kind = [](std::string_view, std::string_view) {
    return 1;
  };
  const MetadataKeep keep = {.all = false,
                             .comic = true,
                             .identifiers = kind,
                             .roles = TestRoleBits,
                             .main_title = true};
  // The document is built before the measurement starts, so that its own large size is not part of
  // the growth.
  const std::string doc = WithMetadata(inner);
  {
    testing::PeakMemory peak;
    auto p = DecodePackage(doc, keep);
    ASSERT_TRUE(p) << p.error().message;
    // Where memory cannot be measured, only the limit is skipped; the checks of the decoded
    // records below still run.
    if (peak.measuring()) {
      // A string kept per padding element would take several MiB.
      EXPECT_LT(peak.Growth(), size_t{2} << 20);
    }
    EXPECT_EQ(p->Metadata.Subjects.size(), 1u);
    EXPECT_EQ(p->Metadata.Identifiers.size(), 1u);
    EXPECT_EQ(CreditsOf(p->Metadata),
              (std::vector<Credit>{{"A", 3, true, true}}));
    EXPECT_EQ(p->Metadata.Title, "Main");
  }

  // Titles that may each be the main one are kept until a meta calls one
  // main; the metas, in reverse order, leave the first.
  std::string titles, metas;
  // The first meta refines title 199999 and the last one title 0, so each meta moves the main
  // title one place earlier. A search or removal that walked the whole list for each meta would
  // take on the order of 200000 times 200000 / 2, or 20 billion, steps.
  for (int i = 0; i < kPadding; ++i) {
    titles += "<dc:title id=\"t" + std::to_string(i) + "\">T" +
              std::to_string(i) + "</dc:title>";
    metas += "<meta refines=\"#t" + std::to_string(kPadding - 1 - i) +
             "\" property=\"title-type\">main</meta>";
  }
  const auto start = std::chrono::steady_clock::now();
  auto p = DecodePackage(WithMetadata(titles + metas), keep);
  // The limit is generous and is scaled by a build setting, so that it catches time growing with
  // the square of the input and not an ordinary slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(10 * INKBINDER_TIME_SCALE));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Metadata.Title, "T0");
}

TEST(PackageTest, CoverDeclarationsOnlyWhenAskedFor) {
  // The property list is split at white space and compared word by word: " nav", a tab and
  // "cover-image " contain the word, and "cover-images" does not. On a meta the name must be
  // exactly "cover", while the prefix of the element does not matter. A property attribute is not
  // a name, so that meta declares nothing.
  const struct {
    const char* name;
    std::string doc;
    CoverDeclaration want;
  } cases[] = {
      {"both, the first of each",
       "<package><metadata><meta name=\"x\" content=\"y\"/>"
       "<meta name=\"cover\" content=\"m1\"/><meta name=\"cover\" "
       "content=\"m2\"/></metadata><manifest>"
       "<item id=\"a\" href=\"a.png\" properties=\"svg\"/>"
       "<item id=\"c1\" href=\"c.png\" properties=\" nav\tcover-image \"/>"
       "<item id=\"c2\" href=\"d.png\" properties=\"cover-image\"/>"
       "</manifest></package>",
       {.ImageItem = "c1", .MetaContent = "m1"}},
      {"a property that only contains the word",
       "<package><manifest><item id=\"a\" href=\"a.png\" "
       "properties=\"cover-images\"/></manifest></package>",
       {}},
      {"a meta without a name, a name in another case",
       "<package><metadata><meta content=\"a\"/><meta name=\"Cover\" "
       "content=\"b\"/></metadata></package>",
       {}},
      {"an EPUB 3 property meta is no cover",
       "<package><metadata><meta property=\"cover\">c</meta>"
       "<opf:meta name=\"cover\" content=\"p\"/></metadata></package>",
       {.ImageItem = "", .MetaContent = "p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cover option works without comic and without a full decode.
    auto kept = DecodePackage(c.doc, {.all = false, .cover = true});
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->Cover, c.want);
    // Not asked for, not kept.
    auto plain = DecodePackage(c.doc, {.all = false});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Cover, CoverDeclaration{});
    // Even a full decode leaves the cover record empty: the option "all" does not include it, and
    // a caller has to set cover as well.
    EXPECT_EQ(MustDecode(c.doc).Cover, CoverDeclaration{});
  }
}

// People are packed with their lengths: names and roles of any length,
// empty ones included, come back as they went in.
TEST(PeopleTest, ListsWhatWasAdded) {
  // The lengths are chosen for the base-128 prefix: 127 is the largest that fits one digit, 128
  // needs two, and 20000 needs three (32 + 28 * 128 + 1 * 16384). The person with neither name nor
  // role still takes two zero lengths, so ForEach, which runs until the bytes are used up, does
  // not miss it.
  const std::vector<Contributor> list = {
      {"", ""},
      {"Ann", "aut"},
      {std::string(127, 'n'), std::string(128, 'r')},
      {std::string(20000, 'x'), ""},
      {"", "ill"},
  };
  const People people(list);
  // The count is kept apart from the packed bytes, so it is checked on its own before the unpacked
  // list.
  EXPECT_EQ(people.size(), list.size());
  EXPECT_EQ(people.List(), list);
  EXPECT_TRUE(People().empty());
}

}  // namespace
}  // namespace inkbinder::epub
