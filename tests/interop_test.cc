// Interoperability: comic EPUBs made by real EPUB producers (pandoc, in
// EPUB 3 and EPUB 2, and Python's EbookLib) convert as the page rules
// select, and the CBZs are accepted by outside readers and rendered by a
// real comic viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/books.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"

namespace inkbinder {
namespace {

using testing::ShellQuote;

// Three real manga pages from the sample books.
std::string PagePath(int i) {
  char name[64];
  snprintf(name, sizeof name, "/haruko-html-jpeg/OPS/images/%02d.jpg", i);
  return testing::BooksDir() + name;
}

std::string RunIn(const std::string& dir, const std::string& command) {
  std::string out;
  const int status = testing::RunShell(
      "cd " + ShellQuote(dir) + " && PATH=/usr/bin:$PATH " + command + " 2>&1",
      &out);
  EXPECT_EQ(status, 0) << command << ": " << out;
  return out;
}

constexpr char kEbookLibScript[] = R"(
import sys
from ebooklib import epub
book = epub.EpubBook()
book.set_identifier("ebooklib-fixture")
book.set_title("Ebook Lib")
book.set_language("fr")
book.add_author("Auteur")
spine = []
for i in range(1, 4):
    img = epub.EpubImage(uid="img%d" % i, file_name="images/%02d.jpg" % i,
                         media_type="image/jpeg",
                         content=open("%02d.jpg" % i, "rb").read())
    book.add_item(img)
    page = epub.EpubHtml(title="p%d" % i, file_name="p%d.xhtml" % i)
    page.content = ('<html><body><img src="images/%02d.jpg" alt="page %d"/>'
                    '</body></html>' % (i, i))
    book.add_item(page)
    spine.append(page if sys.argv[2] == "xhtml" else img)
book.add_item(epub.EpubNcx())
book.add_item(epub.EpubNav())
book.spine = spine
epub.write_epub(sys.argv[1], book)
)";

constexpr char kMarkdown[] =
    "---\ntitle: Pandoc Book\nauthor: Someone\nlang: ja\n---\n\n"
    "# One\n\n![](01.jpg)\n\n# Two\n\n![](02.jpg)\n\n# Three\n\n![](03.jpg)\n";

TEST(ProducersTest, BooksFromRealProducersConvertPageByPage) {
  const std::string dir = testing::MakeTempDir();
  for (int i = 1; i <= 3; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%02d.jpg", i);
    testing::WriteFileOrDie(dir + "/" + name,
                            testing::ReadFileOrEmpty(PagePath(i)));
  }
  testing::WriteFileOrDie(dir + "/book.md", kMarkdown);
  testing::WriteFileOrDie(dir + "/make_ebooklib_book.py", kEbookLibScript);
  // One header a page, so each page is its own XHTML file with one img.
  RunIn(dir, "pandoc book.md --epub-chapter-level=1 -o pandoc3.epub");
  RunIn(dir, "pandoc book.md -t epub2 --epub-chapter-level=1 -o pandoc2.epub");
  RunIn(dir, testing::Python() + " make_ebooklib_book.py ebooklib-xhtml.epub xhtml");
  RunIn(dir, testing::Python() + " make_ebooklib_book.py ebooklib-images.epub images");

  for (const char* book :
       {"pandoc3", "pandoc2", "ebooklib-xhtml", "ebooklib-images"}) {
    SCOPED_TRACE(book);
    const std::string epub = std::string(book) + ".epub";
    const auto run = testing::RunInkbinder(
        {epub, "-o", std::string(book) + ".cbz"}, testing::WorkIn(dir));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string cbz = dir + "/" + book + ".cbz";
    EXPECT_EQ(testing::IndependentReadersVerdict(cbz), "");
    ASSERT_EQ(
        testing::PythonZipNames(cbz),
        (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg", "ComicInfo.xml"}));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(testing::PythonZipRead(cbz, std::to_string(i) + ".jpg") ==
                  testing::ReadFileOrEmpty(PagePath(i)))
          << "page " << i;
    }
  }
}

TEST(ComicViewerTest, RendersTheFirstPage) {
  const std::string dir = testing::MakeTempDir();
  testing::PackBook("haruko-html-jpeg", dir);
  const auto run = testing::RunInkbinder(
      {"haruko-html-jpeg.epub", "-o", "h.cbz"}, testing::WorkIn(dir));
  ASSERT_EQ(run.status, 0) << run.err;
  // Evince's comics backend reads CBZ archives; its thumbnailer renders the
  // first page headless.
  RunIn(dir, "evince-thumbnailer -s 128 h.cbz thumb.png");
  const std::string png = testing::ReadFileOrEmpty(dir + "/thumb.png");
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace inkbinder
