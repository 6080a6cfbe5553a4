// End-to-end runs of --all-pages on small books, each showing one way
// markup shows pictures: which pages come out, in which order and with
// which bytes, which references are skipped with a line, and which runs
// end with an error. Books shaped as calibre and Sigil write them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::RunInkbinder;
using testing::UnixFile;
using testing::WorkIn;

// A file of the book, under OPS/ beside the package document.
struct BookFile {
  // Used twice by Book(): as the archive name after "OPS/", taken literally, and as the manifest
  // href, where only & is escaped. A space stays a space in both places, so "p q.png" is reached
  // from a page that writes "p%20q.png".
  std::string href;
  std::string media_type;  // "" leaves it out of the manifest
  // Goes into the archive unchanged. It is ignored when `held` is false, which is why the missing
  // files in the tables leave it empty.
  std::string data;
  // Puts the file in the reading order, whose sequence is that of the files in the vector. Such a
  // file needs a media type too, or its itemref would name an id that the manifest lacks.
  bool spine = false;
  std::string attrs = "";  // more attributes of its manifest item
  bool held = true;        // false: in the manifest, not in the archive
};

// A picture whose bytes tell it apart.
BookFile Picture(std::string href, std::string attrs = "") {
  // Must be built before the next statement moves `href` away. The bytes are the name itself, so
  // Picture("a.png") holds "picture a.png", the text that Shows() rebuilds for the expected page.
  std::string data = "picture " + href;
  // The type is image/png whatever the name ends in, so "a.bin" is a picture by its manifest item
  // alone.
  return {std::move(href), "image/png", std::move(data), false,
          std::move(attrs)};
}
// Wraps `body` in a small document and puts it in the spine. The body is pasted in as it is, so a
// caller writes its own entities, and may leave tags unclosed or in capitals to test loose HTML.
BookFile Page(std::string href, std::string body,
              std::string type = "application/xhtml+xml") {
  return {std::move(href), std::move(type),
          "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
          "</head><body>" +
              body + "</body></html>",
          true};
}

// Packs the files into an EPUB and returns its bytes. One pass over the files fills the manifest,
// the spine and the archive entries independently, so a row can make them disagree: a file listed
// but not held, or held but not listed. `metadata` is pasted as markup after the title.
std::string Book(const std::vector<BookFile>& files,
                 const std::string& metadata = "") {
  std::string manifest, spine;
  std::vector<testing::FixtureEntry> entries;
  for (size_t i = 0; i < files.size(); ++i) {
    const BookFile& f = files[i];
    // The number is the position in `files`, counting files left out of the manifest too. Rows
    // rely on it: content="f2" in a cover meta means the third file, so inserting a file before it
    // changes which one the meta names.
    const std::string id = "f" + std::to_string(i);
    if (!f.media_type.empty()) {
      std::string href;
      // Only & is escaped, enough for names such as "c&d.png", which becomes "c&amp;d.png" here
      // while the archive entry keeps the bare &. A quote or < in a name would break the package
      // document.
      for (char ch : f.href)
        href += ch == '&' ? std::string("&amp;") : std::string(1, ch);
      // `attrs` lands inside the tag unescaped, so it has to be complete attributes, such as
      // properties="cover-image".
      manifest += "<item id=\"" + id + "\" href=\"" + href +
                  "\" media-type=\"" + f.media_type + "\" " + f.attrs + "/>";
    }
    if (f.spine) spine += "<itemref idref=\"" + id + "\"/>";
    // A file that is not held still has its manifest item and, if asked for, its itemref. That is
    // how a row gets a reference to a file that extraction cannot produce.
    if (f.held) entries.push_back(UnixFile("OPS/" + f.href, f.data));
  }
  return testing::BuildEpub(
      "OPS/content.opf",
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:title>T</dc:title>" +
          metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" +
          spine + "</spine></package>",
      entries);
}

// `ascii` in UTF-16, little endian, after a byte order mark.
std::string Utf16Le(std::string_view ascii) {
  // Each input byte becomes one two-byte unit, so only ASCII comes out right: "<i" gives FF FE 3C
  // 00 69 00. A multi-byte UTF-8 character would be split into several wrong units.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    // Appended as a char on purpose: the string literal "\0" would be read as empty and add
    // nothing.
    out += '\0';
  }
  return out;
}

// One row of the success table: a book to build and all that a run on it must print and write. The
// last two fields have defaults, so a row that expects no skip lines and needs no extra metadata
// ends after its pages.
struct Case {
  const char* name;
  // The order counts twice: it sets the spine order, and with it the page order, and it sets the
  // ids "f0", "f1" and so on that `metadata` may refer to.
  std::vector<BookFile> files;
  // The pages: each entry's name and bytes.
  std::vector<std::pair<std::string, std::string>> pages;
  std::vector<std::string> notes = {};  // lines before the success lines
  // Extra markup for the package's metadata element, used here for EPUB 2 cover metas. In the row
  // where EPUB 3's cover wins, "f2" is m.png, yet the first page is c.png, the item marked
  // cover-image.
  std::string metadata = "";
};

// Pairs the numbered name in the CBZ with the bytes of the picture it came from. Shows("2.png",
// "c.png") says that the second page is c.png, which the entry name alone could not tell. The
// prefix must stay the same as in Picture() and in the rows that spell out their picture data.
std::pair<std::string, std::string> Shows(std::string entry,
                                          const std::string& href) {
  return {std::move(entry), "picture " + href};
}

// Each row gets its own directory, book and run of the program. The checks go from the messages
// and exit status to the archive as a whole, then its entry names in order, then the bytes of each
// page, and last what is left in the directory.
TEST(AllPagesTest, EveryPictureThePagesShow) {
  // Pages are numbered from 1 without gaps: a skipped, repeated or undecodable reference takes no
  // number. The extension comes from the file's name, case kept (b.GIF becomes 2.GIF), or from the
  // type of a data: URL, with none for application/x-thing. In the base64 rows "aGVs" is "hel" and
  // "bG8=" is "lo", so a line break or %0A between them still gives "hello"; "%2F%2F8%3D" is first
  // unescaped to "//8=", which is the two bytes FF FF.
  const Case cases[] = {
      {"img split over lines",
       {Page("p.xhtml", "<p><img\n  class=\"x\"\n  src=\"a.png\"\n/></p>"),
        Picture("a.png")},
       {Shows("1.png", "a.png")}},
      {"capitals in HTML, spaces around =, no quotes",
       {Page("p.html", "<P><IMG ALT=x SRC = a.png></P><Img Src='b.png'>",
             "text/html"),
        Picture("a.png"), Picture("b.png")},
       {Shows("1.png", "a.png"), Shows("2.png", "b.png")}},
      {"SVG image with xlink:href, then with href",
       {Page("p.xhtml",
             "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image "
             "width=\"10\" xlink:href=\"a.png\"/></svg><svg:svg><svg:image "
             "href=\"b.png\"/></svg:svg>"),
        Picture("a.png"), Picture("b.png")},
       {Shows("1.png", "a.png"), Shows("2.png", "b.png")}},
      {"SVG image with both: href wins",
       {Page("p.xhtml",
             "<svg><image xlink:href=\"a.png\" href=\"b.png\"/>"
             "</svg>"),
        Picture("a.png"), Picture("b.png")},
       {Shows("1.png", "b.png")}},
      {"object of a picture type hides its fallback",
       {Page("p.xhtml",
             "<object data=\"a.png\" type=\"image/png\"><img "
             "src=\"b.png\"/></object><img src=\"c.png\"/>"),
        Picture("a.png"), Picture("b.png"), Picture("c.png")},
       {Shows("1.png", "a.png"), Shows("2.png", "c.png")}},
      {"object that is no picture shows its fallback",
       {Page("p.xhtml",
             "<object data=\"m.mp4\" type=\"video/mp4\"><img "
             "src=\"b.png\"/></object>"),
        {"m.mp4", "video/mp4", "movie"},
        Picture("b.png")},
       {Shows("1.png", "b.png")}},
      {"object a picture by its manifest type, then by its extension",
       {Page("p.xhtml",
             "<object data=\"a.bin\"></object><object "
             "data=\"b.GIF\"></object>"),
        Picture("a.bin"), Picture("b.GIF", "")},
       {Shows("1.bin", "a.bin"), Shows("2.GIF", "b.GIF")}},
      {"embed and input type=image",
       {Page("p.xhtml",
             "<embed src=\"a.png\"/><input type=\"text\" "
             "src=\"x.png\"/><input TYPE=\"Image\" src=\"b.png\"/>"),
        Picture("a.png"), Picture("b.png")},
       {Shows("1.png", "a.png"), Shows("2.png", "b.png")}},
      {"picture element: its img",
       {Page("p.xhtml",
             "<picture><source srcset=\"w.webp\" "
             "type=\"image/webp\"/><img src=\"a.png\"/></picture>"),
        Picture("a.png")},
       {Shows("1.png", "a.png")}},
      {"the same picture twice on a page is one page; on two pages, two",
       {Page("p.xhtml",
             "<img src=\"a.png\"/><img src=\"./a.png\"/><img "
             "src=\"b.png\"/>"),
        Page("q.xhtml", "<img src=\"a.png\"/>"), Picture("a.png"),
        Picture("b.png")},
       {Shows("1.png", "a.png"), Shows("2.png", "b.png"),
        Shows("3.png", "a.png")}},
      {"percent-encoding, fragment, query, entities",
       {Page("p.xhtml",
             "<img src=\"p%20q.png\"/><img src=\"a.png#x\"/>"
             "<img src=\"b.png?v=1\"/><img src=\"c&amp;d.png\"/>"
             "<img src=\"#only\"/><img src=\"\"/>"),
        Picture("p q.png"), Picture("a.png"), Picture("b.png"),
        Picture("c&d.png")},
       {Shows("1.png", "p q.png"), Shows("2.png", "a.png"),
        Shows("3.png", "b.png"), Shows("4.png", "c&d.png")}},
      {"a reference rooted at the book's root",
       {Page("sub/p.xhtml", "<img src=\"/OPS/a.png\"/><img src=\"../b.png\"/>"),
        Picture("a.png"), Picture("b.png")},
       {Shows("1.png", "a.png"), Shows("2.png", "b.png")}},
      {"data: URLs, base64 and percent-encoded, each a page of its type",
       {Page("p.xhtml",
             "<img src=\"data:image/png;base64,aGVs\nbG8=\"/>"
             "<img src='data:image/gif,hi%21'/>"
             "<img src=\"data:image/png;base64,aGVs\nbG8=\"/>"
             "<img src=\"data:application/x-thing,raw\"/>")},
       {{"1.png", "hello"}, {"2.gif", "hi!"}, {"3", "raw"}}},
      // Percent-escapes are decoded before base64; a body that is no
      // base64, or holds nothing, shows nothing.
      {"data: URLs decoded as a browser decodes them",
       {Page("p.xhtml",
             "<img src=\"data:image/png;base64,aGVs%0AbG8%3D\"/>"
             "<img src=\"data:image/png;base64,%2F%2F8%3D\"/>"
             "<img src=\"data:image/gif;base64,XXX??aaa\"/>"
             "<img src=\"data:image/png;base64,@@@@====AAAA\"/>"
             "<img src=\"data:image/png;base64,A\"/>"
             "<img src=\"data:,\"/><img src=\"data:image/png;base64,\"/>"
             "<img src=\"data:image/png,%89PNG#fragment\"/>")},
       {{"1.png", "hello"}, {"2.png", "\xff\xff"}, {"3.png", "\x89PNG"}}},
      {"remote and outside references are skipped with a line, once a page",
       {Page("p.xhtml",
             "<img src=\"https://example.com/a.png\"/>"
             "<img src=\"../../x.png\"/><img src=\"/../y.png\"/>"
             "<img src=\"//host/z.png\"/><img src=\"a.png\"/>"
             "<img src=\"https://example.com/a.png\"/>"),
        Picture("a.png")},
       {Shows("1.png", "a.png")},
       {"skipped https://example.com/a.png: not in the book (OPS/p.xhtml)",
        "skipped ../../x.png: not in the book (OPS/p.xhtml)",
        "skipped /../y.png: not in the book (OPS/p.xhtml)",
        "skipped //host/z.png: not in the book (OPS/p.xhtml)"}},
      {"pictures in head, comments, scripts and inline drawings are not shown",
       {{"p.xhtml", "application/xhtml+xml",
         "<html><head><img src=\"h.png\"/><script>var s = '<img "
         "src=\"s.png\">';</script></head><body><!-- <img src=\"c.png\"/> -->"
         "<svg><rect width=\"1\"/></svg><div style=\"background: "
         "url(b.png)\"></div><img src=\"a.png\"/></body></html>",
         true},
        Picture("a.png")},
       {Shows("1.png", "a.png")}},
      {"SVG spine items: a drawing is a page, a wrapper gives its picture",
       {{"d.svg", "image/svg+xml", "<svg><rect/></svg>", true},
        {"w.svg", "image/svg+xml",
         "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image "
         "xlink:href=\"a.png\"/></svg>",
         true},
        Picture("a.png")},
       {{"1.svg", "<svg><rect/></svg>"}, Shows("2.png", "a.png")}},
      {"a page in UTF-16 with a byte order mark",
       {{"p.xhtml", "application/xhtml+xml", Utf16Le("<img src=\"a.png\"/>"),
         true},
        Picture("a.png")},
       {Shows("1.png", "a.png")}},
      {"the declared cover comes first when no page shows it",
       {Page("p.xhtml", "<img src=\"a.png\"/>"), Picture("a.png"),
        Picture("c.png", "properties=\"cover-image\"")},
       {Shows("1.png", "c.png"), Shows("2.png", "a.png")}},
      {"a cover some page shows is not added",
       {Page("p.xhtml", "<img src=\"a.png\"/>"),
        Page("q.xhtml", "<img src=\"c.png\"/>"), Picture("a.png"),
        Picture("c.png", "properties=\"cover-image\"")},
       {Shows("1.png", "a.png"), Shows("2.png", "c.png")}},
      {"an EPUB 2 cover meta",
       {Page("p.xhtml", "<img src=\"a.png\"/>"), Picture("a.png"),
        Picture("m.png")},
       {Shows("1.png", "m.png"), Shows("2.png", "a.png")},
       {},
       "<meta name=\"cover\" content=\"f2\"/>"},
      {"EPUB 3's cover wins over EPUB 2's",
       {Page("p.xhtml", "<img src=\"a.png\"/>"), Picture("a.png"),
        Picture("m.png"), Picture("c.png", "properties=\"cover-image\"")},
       {Shows("1.png", "c.png"), Shows("2.png", "a.png")},
       {},
       "<meta name=\"cover\" content=\"f2\"/>"},
      {"a cover the book does not hold, or that is no picture, is ignored",
       {Page("p.xhtml", "<img src=\"a.png\"/>"),
        Picture("a.png"),
        {"gone.png", "image/png", "", false, "properties=\"cover-image\"",
         false},
        {"c.css", "text/css", "css"}},
       {Shows("1.png", "a.png")},
       {},
       "<meta name=\"cover\" content=\"f3\"/>"},
      {"a cover whose name holds a NUL byte names no file",
       {Page("p.xhtml", "<img src=\"a.png\"/>"),
        Picture("a.png"),
        {"c.png", "", "picture c.png"},
        {"c.png%00x", "image/png", "", false, "properties=\"cover-image\"",
         false}},
       {Shows("1.png", "a.png")}},
      // calibre: the cover page an SVG wrapping the picture, pages with
      // classes and line breaks, the cover declared by a meta.
      {"a book shaped as calibre writes it",
       {{"titlepage.xhtml", "application/xhtml+xml",
         "<?xml version='1.0' encoding='utf-8'?>\n<html "
         "xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n<head>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=UTF-8\"/>\n<title>Cover</title>\n<style "
         "type=\"text/css\" title=\"override_css\">\n@page {padding: 0pt; "
         "margin:0pt}\nbody { text-align: center; padding:0pt; margin: 0pt; "
         "}\n</style>\n</head>\n<body>\n<div>\n<svg "
         "xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" "
         "width=\"100%\" height=\"100%\" viewBox=\"0 0 1072 1448\" "
         "preserveAspectRatio=\"none\">\n<image width=\"1072\" "
         "height=\"1448\" xlink:href=\"cover.jpeg\"/>\n</svg>\n</div>\n"
         "</body>\n</html>\n",
         true},
        Page("index_split_000.html",
             "<div class=\"calibre1\">\n<img src=\"images/00001.jpeg\"\n"
             "     alt=\"\" class=\"calibre2\"/></div>"),
        Page("index_split_001.html",
             "<p class=\"calibre3\"><img alt=\"\" class=\"calibre2\"\n"
             "src=\"images/00002.jpeg\"/></p>"),
        {"cover.jpeg", "image/jpeg", "picture cover.jpeg", false},
        {"images/00001.jpeg", "image/jpeg", "picture images/00001.jpeg"},
        {"images/00002.jpeg", "image/jpeg", "picture images/00002.jpeg"}},
       {Shows("1.jpeg", "cover.jpeg"), Shows("2.jpeg", "images/00001.jpeg"),
        Shows("3.jpeg", "images/00002.jpeg")},
       {},
       "<meta name=\"cover\" content=\"f3\"/>"},
      // Sigil: Text/ and Images/ folders, the cover page an SVG wrapping
      // the picture, the cover declared both ways.
      {"a book shaped as Sigil writes it",
       {{"Text/cover.xhtml", "application/xhtml+xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n<head>\n  "
         "<title>Cover</title>\n</head>\n<body>\n  <div "
         "style=\"text-align: center; padding: 0pt; margin: 0pt;\">\n    "
         "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"100%\" "
         "preserveAspectRatio=\"xMidYMid meet\" version=\"1.1\" "
         "viewBox=\"0 0 900 1350\" width=\"100%\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n      <image "
         "width=\"900\" height=\"1350\" "
         "xlink:href=\"../Images/cover.jpg\"/>\n    </svg>\n  </div>\n"
         "</body>\n</html>",
         true},
        Page("Text/Section0001.xhtml",
             "<p><img alt=\"p1\" src=\"../Images/p%201.jpg\"/></p>"),
        {"Images/cover.jpg", "image/jpeg", "picture Images/cover.jpg", false,
         "properties=\"cover-image\""},
        {"Images/p 1.jpg", "image/jpeg", "picture Images/p 1.jpg"}},
       {Shows("1.jpg", "Images/cover.jpg"), Shows("2.jpg", "Images/p 1.jpg")},
       {},
       "<meta name=\"cover\" content=\"f2\"/>"},
  };
  // A failed EXPECT lets the other rows run, but a failed ASSERT leaves the whole test, so the
  // rows after it are not tried.
  for (const Case& c : cases) {
    // Adds the row's name to any failure reported in this pass; without it a message would not say
    // which book failed.
    SCOPED_TRACE(c.name);
    // A new directory for each row keeps an earlier out.cbz from passing for this one's and lets
    // the listing at the end be exact.
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(work + "/book.epub", Book(c.files, c.metadata));
    // Both paths are relative to the work directory, and the messages expected below repeat them
    // in that form.
    const auto run = RunInkbinder({"--all-pages", "book.epub", "-o", "out.cbz"},
                                  WorkIn(work));
    std::string want_err = "Converting book.epub to cbz...\n";
    // The notes stand between the progress line and the success lines, in the order of the
    // references. In the row with outside references five point out of the book, but only four
    // lines come, as the https one is repeated on the same page.
    for (const std::string& note : c.notes) want_err += note + "\n";
    want_err +=
        "book.epub successfully converted to CBZ.\nOutput path: out.cbz\n";
    // The whole text is compared, so an unexpected skip line fails the row even if the pages are
    // right. It comes before the status check so that a failed run still shows its message before
    // the ASSERT ends the test.
    EXPECT_EQ(run.err, want_err);
    // Everything after this reads out.cbz, which a failed run may not have written.
    ASSERT_EQ(run.status, 0);
    const std::string cbz = work + "/out.cbz";
    // The verdict is a text, and the empty one is the only result accepted.
    EXPECT_EQ(testing::IndependentReadersVerdict(cbz), "");
    std::vector<std::string> names;
    for (const auto& page : c.pages) names.push_back(page.first);
    // The metadata entry is expected in every CBZ, after the last page; rows list pages only.
    names.push_back("ComicInfo.xml");
    // Comparing the full list in order catches a page too many, one missing and a misplaced cover
    // at once. It is an ASSERT because the reads below go by these names.
    ASSERT_EQ(testing::PythonZipNames(cbz), names);
    // Names such as 1.png would be the same for a wrong picture, so the bytes decide. In the row
    // with both href and xlink:href, 1.png has to hold "picture b.png".
    for (const auto& [name, data] : c.pages) {
      EXPECT_EQ(testing::PythonZipRead(cbz, name), data) << name;
    }
    // The unpacked book, data: pictures included, is gone.
    EXPECT_EQ(testing::ListDir(work),
              (std::vector<std::string>{"book.epub", "out.cbz"}));
  }
}

TEST(AllPagesTest, WhatCannotBeShownEndsTheRun) {
  const struct {
    const char* name;
    std::vector<BookFile> files;
    // The last line's start and end; $W for the extraction directory.
    std::string error;
    // Needed where the middle of the line is impractical to spell out: the 70000-letter name is
    // checked by its first letters in `error` and by the reason here. When empty, only the closing
    // newline is required.
    std::string end = "";
  } cases[] = {
      {"a picture the book does not hold",
       {Page("p.xhtml", "<img src=\"a.png\"/><img src=\"missing.png\"/>"),
        Picture("a.png")},
       "open $W/OPS/missing.png: no such file or directory",
       ""},
      {"a spine document the book does not hold",
       {Page("p.xhtml", "<img src=\"a.png\"/>"),
        Picture("a.png"),
        {"gone.xhtml", "application/xhtml+xml", "", true, "", false}},
       "open $W/OPS/gone.xhtml: no such file or directory",
       ""},
      {"a text book, even with a cover",
       {Page("p.xhtml", "<p>text</p>"),
        Picture("c.png", "properties=\"cover-image\"")},
       "No images found in the epub.",
       ""},
      {"a reference too long to be a name",
       {Page("p.xhtml", "<img src=\"" + std::string(70000, 'a') + "\"/>")},
       "open $W/OPS/aaaa",
       " bytes): file name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(work + "/book.epub", Book(c.files));
    const auto run = RunInkbinder({"--all-pages", "book.epub", "-o", "out.cbz"},
                                  WorkIn(work));
    EXPECT_EQ(run.status, 73);
    std::string want = c.error;
    // The extraction directory's name is known only after the run, so the placeholder is filled in
    // here. The row about a text book has no $W and skips this step, directory count included.
    if (const size_t w = want.find("$W"); w != std::string::npos) {
      const auto dirs = testing::ListEpubDirs(work);
      // Exactly one directory must exist, or dirs[0] below would be out of range or might belong
      // to something else.
      ASSERT_EQ(dirs.size(), 1u);
      want.replace(w, 2, work + "/" + dirs[0]);
    }
    // The search starts at the second to last character to pass over the final newline. With
    // "ab\ncd\n", six characters long, it starts at 4, finds the newline at 2 and takes "cd\n"
    // from 3. If there is just one line, rfind gives npos, and npos + 1 wraps to 0, which takes
    // all of it.
    const std::string last =
        run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with(want)) << last;
    EXPECT_TRUE(last.ends_with(c.end + "\n")) << last;
    const auto listed = testing::ListDir(work);
    // Only the output file is looked for, since the book and the extraction directory may rightly
    // be in the listing.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "out.cbz"), 0);
  }
}

}  // namespace
}  // namespace inkbinder
