/*
 * Checks both ways of listing a book's pages, from the reference search in a single text up to
 * whole spines. FindImageReference is held to a table of cases and to two other matchers, and
 * getImage is then held to what FindImageReference gives for the same bytes, whatever the buffer
 * size. The list tests build an epub::Package by hand with Item, AddItems and AddRef, write the
 * documents it needs into a temporary folder, and compare the resulting paths in order. Some tests
 * also bound the time or memory that very large input may take.
 */
#include "pages.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <map>
#include <random>

#include "testing/fs.h"
#include "testing/peak_memory.h"
#include "testing/reference_matcher.h"

namespace inkbinder {
namespace {

using testing::ReferenceImageMatch;
using namespace std::string_literals;

// The page-scan expression run by RE2, a leftmost-first engine, with every
// byte one character: a second, independent oracle.
std::optional<std::string> Re2Match(std::string_view text) {
  // Compiled on the first call and kept for the life of the process, so the random test does not
  // pay for it 200000 times. Latin-1 lets bytes such as \xff\xfe match one by one instead of
  // counting as bad UTF-8. By default RE2's dot does not match a line feed, which confines a match
  // to one line.
  static const RE2* const re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2("<img.+src=(?:\"|')(.+?)(?:\"|')(?:.+?)>", options);
  }();
  std::string capture;
  // PartialMatch searches anywhere in the text and fills `capture` from the only capturing group;
  // the groups opened with (?: return nothing, so one output argument is enough.
  if (!RE2::PartialMatch(text, *re, &capture)) return std::nullopt;
  return capture;
}

// One row of the table below: nullopt in `want` means that the text must give no reference, which
// differs from giving an empty one. `name` only labels a failure.
struct ScanCase {
  const char* name;
  std::string text;
  std::optional<std::string> want;
};

// Two rules explain most rows. The greedy .+ before src= prefers the last src= on the line that
// still allows a match, and both the capture and the gap before > need at least one character. In
// <img src="" alt="x"/> the capture therefore cannot be empty: it takes the second quote and runs
// to the third, giving `" alt=`. In <img src="a.jpg"> nothing stands between the closing quote and
// >, so there is no match.
TEST(FindImageReferenceTest, SelectsTheReferenceOfTheMatchingRules) {
  const ScanCase cases[] = {
      {"plain", R"(<img src="a.jpg" alt="x"/>)", "a.jpg"},
      {"apostrophes", R"(<img src='a.jpg' alt='x'/>)", "a.jpg"},
      {"mixed quotes end the capture", R"(<img src="a'b.jpg" alt="x"/>)", "a"},
      {"two images on one line take the second",
       R"(<img src="1.jpg" alt=""/><img src="2.jpg" alt=""/>)", "2.jpg"},
      {"two lines take the first line",
       "<img src=\"1.jpg\" alt=\"\"/>\n<img src=\"2.jpg\" alt=\"\"/>", "1.jpg"},
      {"quote directly before the closing >", R"(<img src="a.jpg">)",
       std::nullopt},
      {"one character before >", R"(<img src="a.jpg"/>)", "a.jpg"},
      {"split after <img", "<img\nsrc=\"a.jpg\" alt=\"x\"/>", std::nullopt},
      {"split before the end", "<img src=\"a.jpg\" alt=\"x\"\n/>",
       std::nullopt},
      {"split between attributes", "<img src=\"a.jpg\"\nalt=\"x\" />",
       std::nullopt},
      {"carriage returns are ordinary characters",
       "<img src=\"a.jpg\"\r\nalt=\"x\" />", std::nullopt},
      {"carriage return inside the line", "<img src=\"a.jpg\" \r alt=\"x\" />",
       "a.jpg"},
      {"data-src later on the line wins",
       R"(<img src="a.jpg" data-src="b.jpg" alt=""/>)", "b.jpg"},
      {"a later element's src wins",
       R"(<img src="a.jpg" alt=""/><script src="s.js"></script>)", "s.js"},
      {"empty src runs on to a later quote", R"(<img src="" alt="x"/>)",
       "\" alt="},
      {"capitals do not match", R"(<IMG SRC="a.jpg" alt=""/>)", std::nullopt},
      {"spaces around = do not match", R"(<img src = "a.jpg" alt=""/>)",
       std::nullopt},
      {"no space needed after img", R"(<imgxsrc="a.jpg" />)", "a.jpg"},
      {"svg image element gives nothing",
       R"(<svg><image xlink:href="a.jpg"/></svg>)", std::nullopt},
      {"invalid UTF-8 bytes are single characters",
       "<img src=\"\xff\xfe.jpg\" alt=\"\xc3\"/>", "\xff\xfe.jpg"},
      {"web address kept verbatim",
       R"(<img src="http://example.com/a.jpg" alt=""/>)",
       "http://example.com/a.jpg"},
      {"later lines are not needed", "text\n<p><img src=\"p.png\" /></p>\n",
       "p.png"},
      {"no img at all", "<html><body>text</body></html>", std::nullopt},
  };
  // Each row goes to all three matchers, so a wrong expectation in the table fails for all of
  // them, while a mistake in one matcher fails alone under its own label.
  for (const ScanCase& c : cases) {
    EXPECT_EQ(FindImageReference(c.text), c.want) << c.name;
    EXPECT_EQ(ReferenceImageMatch(c.text), c.want) << "model: " << c.name;
    EXPECT_EQ(Re2Match(c.text), c.want) << "RE2: " << c.name;
  }
}

TEST(FindImageReferenceTest, AgreesWithTheModelOnRandomMarkup) {
  // Short strings over the alphabet that matters exercise every preference
  // of the expression: starts, greedy src=, lazy quotes, line ends.
  const std::string pieces[] = {"<img", "src=", "\"", "'",  ">", "\n",
                                "a",    " ",    "/",  "\r", "<", "s"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    // A text has 1 to 16 pieces of at most 4 bytes, so it is at most 64 bytes long. Keeping texts
    // short lets complete matches turn up by chance and keeps a failing text readable.
    const int len = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) text += pieces[rng() % std::size(pieces)];
    const auto got = FindImageReference(text);
    // The two oracles are asserted separately, so the failing line tells which one disagrees.
    // ASSERT ends the test at the first such text instead of printing thousands.
    ASSERT_EQ(got, ReferenceImageMatch(text)) << "text: " << text;
    ASSERT_EQ(got, Re2Match(text)) << "text: " << text;
  }
}

TEST(FindImageReferenceTest, LongLineIsScannedInLinearTime) {
  // Many candidate starts on one 200 MB line, none of which can complete:
  // every quote is followed by no ">" at all.
  std::string text;
  while (text.size() < (200u << 20)) text += "<img src=\"x";
  // Timing starts once the text is built, so the limit covers the two scans and the short append
  // between them.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FindImageReference(text), std::nullopt);
  // Now a match exists, but not at the last src=, whose opening quote has no partner. The search
  // has to fall back to the src= before it, which captures `x<img src=` up to the last quote and
  // leaves `x /` before the >.
  text += " />";
  EXPECT_TRUE(FindImageReference(text).has_value());
  // A scan that restarted at each of the roughly 19 million <img starts and ran to the end of the
  // line would take quadratic time and miss this limit by far. INKBINDER_TIME_SCALE stretches the
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(10 * INKBINDER_TIME_SCALE));
}

// Covers the three outcomes: a reference returned as written, with its ../ unresolved, a readable
// page without a picture, and a page that cannot be opened. The messages are compared whole, so
// changing their wording breaks this test.
TEST(GetImageTest, ReadsTheFile) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/p.xhtml",
                          "<html><body><img src=\"../i/1.jpg\" alt=\"\"/>"
                          "</body></html>");
  testing::WriteFileOrDie(dir + "/none.xhtml", "<html></html>");
  EXPECT_EQ(getImage(dir + "/p.xhtml").value(), "../i/1.jpg");
  EXPECT_EQ(getImage(dir + "/none.xhtml").error().message,
            "No image in this file");
  EXPECT_EQ(getImage(dir + "/missing.xhtml").error().message,
            "open " + dir + "/missing.xhtml: no such file or directory");
}

TEST(GetImageTest, ReadsThroughAnyBuffer) {
  const std::string dir = testing::MakeTempDir();
  // The pages place a match where buffering is hard: a second src= 20000 bytes after the first
  // that must still win, a 20000-byte reference behind as many empty lines, and a line feed that
  // spoils a match already begun.
  const std::string pages[] = {
      "<p>\n<img src=\"../i/1.jpg\" alt=\"\"/>\n<img src=\"2.jpg\" x>",
      "<img src='a' " + std::string(20000, ' ') + " src=\"b\" x>\n",
      std::string(20000, '\n') + "<img src=\"" + std::string(20000, 'r') +
          "\" />",
      "<img src=\"a.png\" \n alt=\"x\"/>",
      // A NUL byte is kept: the name is refused later, not cut short.
      "<img src=\"a.png\0zz\" alt=\"\"/>"s,
  };
  for (const std::string& page : pages) {
    testing::WriteFileOrDie(dir + "/p.xhtml", page);
    const std::optional<std::string> want = FindImageReference(page);
    // With buffers of 1 to 7 bytes, <img, src= and the reference itself are split between reads;
    // with 1 MiB the whole page fits into one.
    for (size_t size : {1, 2, 3, 7, 4096, 1 << 20}) {
      const auto got = getImage(dir + "/p.xhtml", size);
      if (want) {
        EXPECT_TRUE(got && *got == *want) << "buffer " << size;
      } else {
        EXPECT_EQ(got.error().message, "No image in this file");
      }
    }
  }
  // The loop only shows that the two functions agree, so the expected value is also spelled out
  // here. The s suffix keeps the bytes after the NUL, which a plain literal would drop on
  // conversion to a string.
  EXPECT_EQ(FindImageReference(pages[4]), "a.png\0zz"s);
}

// A reference longer than any name that can be opened is not read back
// whole: the page fails as opening that name would, the path quoted cut.
TEST(GetImageTest, OverlongReferenceIsANameTooLong) {
  const std::string dir = testing::MakeTempDir();
  // The limit is inclusive: a reference of exactly kMaxImageReference bytes is returned, and one
  // byte more fails.
  for (size_t length : {kMaxImageReference, kMaxImageReference + 1}) {
    SCOPED_TRACE(length);
    const std::string reference(length, 'r');
    testing::WriteFileOrDie(dir + "/p.xhtml", "<p>\n<img src=\"" + reference +
                                                  "\" alt=\"x\"/>\n</p>");
    for (size_t size : {size_t{7}, kPageBufferSize}) {
      const auto got = getImage(dir + "/p.xhtml", size);
      if (length <= kMaxImageReference) {
        EXPECT_TRUE(got && *got == reference) << "buffer " << size;
        continue;
      }
      ASSERT_FALSE(got) << "buffer " << size;
      EXPECT_EQ(got.error().errnum, ENAMETOOLONG);
      const std::string path = dir + "/" + reference;
      // The message quotes the first 4096 bytes of the joined path, an ellipsis, and the length of
      // the full path rather than of the reference. With a 10-byte folder that length is 10 + 1 +
      // kMaxImageReference + 1.
      EXPECT_EQ(got.error().message, "open " + path.substr(0, 4096) +
                                         "\u2026 (" +
                                         std::to_string(path.size()) +
                                         " bytes): file name too long");
    }
  }
}

// Sets only the three fields the lists are tested with; the others keep their defaults.
epub::ManifestItem Item(std::string id, std::string href, std::string type) {
  epub::ManifestItem item;
  item.ID = std::move(id);
  item.Href = std::move(href);
  item.MediaType = std::move(type);
  return item;
}

// Adds the items in the order given, which matters when two share an id.
void AddItems(epub::Package& package,
              const std::vector<epub::ManifestItem>& items) {
  for (const epub::ManifestItem& item : items) {
    package.Manifest.Items.Add(item.ID, item.Href, item.MediaType);
  }
}

// The spine stores what Intern returns for the id, so a test can also list an id that no manifest
// item has, such as "missing".
void AddRef(epub::Package& package, std::string_view id) {
  package.Spine.Refs.push_back(package.Manifest.Items.Intern(id));
}

// Sixteen spine entries give eight pages. The dropped ones are an unknown id, one in the wrong
// case (P2), a page without a picture, a text/html item, a type in capitals, two paths that leave
// the book and a page file that does not exist. No picture is written to disk, so the list must
// come from the names alone.
TEST(PageListTest, FollowsTheSpine) {
  const std::string epub = testing::MakeTempDir();
  ASSERT_EQ(mkdir((epub + "/OPS").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((epub + "/OPS/x").c_str(), 0755), 0);
  const std::string page = "<img src=\"../img/p.jpg\" alt=\"\"/>";
  testing::WriteFileOrDie(epub + "/OPS/x/p1.xhtml", page);
  testing::WriteFileOrDie(epub + "/OPS/x/p2.xhtml", page);
  testing::WriteFileOrDie(epub + "/OPS/x/text.xhtml", "<p>no picture</p>");
  testing::WriteFileOrDie(epub + "/OPS/x/html.html", page);
  testing::WriteFileOrDie(epub + "/OPS/x/out.xhtml",
                          "<img src=\"../../../etc/passwd\" alt=\"\"/>");
  testing::WriteFileOrDie(epub + "/OPS/x/web.xhtml",
                          "<img src=\"http://h/a.png\" alt=\"\"/>");

  epub::Package package;
  // The id p1 appears twice and the first item wins: img/shadowed.jpg must not show up in the
  // list.
  AddItems(package, {
                        Item("cover", "img/cover.jpg", "image/jpeg"),
                        Item("p1", "x/p1.xhtml", "application/xhtml+xml"),
                        Item("p2", "x/p2.xhtml", "application/xhtml+xml"),
                        Item("text", "x/text.xhtml", "application/xhtml+xml"),
                        Item("html", "x/html.html", "text/html"),
                        Item("svg", "img/v.svg", "image/svg+xml"),
                        Item("upper", "img/u.jpg", "IMAGE/JPEG"),
                        Item("escape", "../../etc/passwd", "image/jpeg"),
                        Item("out", "x/out.xhtml", "application/xhtml+xml"),
                        Item("web", "x/web.xhtml", "application/xhtml+xml"),
                        Item("frag", "img/f.jpg#frag", "image/jpeg"),
                        Item("pct", "img/a%20b.jpg", "image/jpeg"),
                        Item("gone", "x/gone.xhtml", "application/xhtml+xml"),
                        Item("p1", "img/shadowed.jpg", "image/jpeg"),
                    });
  for (const char* id :
       {"cover", "p1", "missing", "P2", "p2", "text", "html", "svg", "upper",
        "escape", "out", "web", "frag", "pct", "gone", "cover"}) {
    AddRef(package, id);
  }
  const std::string root = epub + "/OPS";
  const std::vector<std::string> want = {
      root + "/img/cover.jpg",   root + "/img/p.jpg",
      root + "/img/p.jpg",       root + "/img/v.svg",
      root + "/x/http:/h/a.png", root + "/img/f.jpg#frag",
      root + "/img/a%20b.jpg",   root + "/img/cover.jpg",
  };
  EXPECT_EQ(PageList(package, root, epub).List(), want);
}

TEST(PageListTest, ScansEachPageOnceHoweverOftenListed) {
  const std::string epub = testing::MakeTempDir();
  testing::WriteFileOrDie(epub + "/p.xhtml", "<img src=\"p.jpg\" alt=\"\"/>");
  testing::WriteFileOrDie(epub + "/none.xhtml", "<p>no picture</p>");
  // A NUL byte in the reference stays in the page's path.
  testing::WriteFileOrDie(epub + "/nul.xhtml", "<img src=\"a\0b.png\" x>"s);
  epub::Package package;
  AddItems(package, {
                        Item("p", "p.xhtml", "application/xhtml+xml"),
                        Item("none", "none.xhtml", "application/xhtml+xml"),
                        Item("nul", "nul.xhtml", "application/xhtml+xml"),
                    });
  // Of the 3000 entries, those for "none" give no page, which leaves 2 x 1000 pages with p.jpg at
  // even and the NUL name at odd positions.
  for (int i = 0; i < 1000; ++i) {
    for (const char* id : {"p", "none", "nul"}) {
      AddRef(package, id);
    }
  }
  std::map<std::string, int> scans;
  const auto pages =
      PageList(package, epub, epub, [&](const std::string& page) {
        ++scans[page];
        return getImage(page);
      });
  // Comparing the whole map also proves that nothing else was scanned. The count of 1 for
  // none.xhtml shows that a failed scan is remembered just like a successful one.
  EXPECT_EQ(scans, (std::map<std::string, int>{{epub + "/p.xhtml", 1},
                                               {epub + "/none.xhtml", 1},
                                               {epub + "/nul.xhtml", 1}}));
  ASSERT_EQ(pages.size(), 2000u);
  EXPECT_EQ(pages[0], epub + "/p.jpg");
  EXPECT_EQ(pages[1], epub + "/a\0b.png"s);
  EXPECT_EQ(pages[1998], pages[0]);
  EXPECT_EQ(pages[1999], pages[1]);
}

TEST(PageListTest, LongSpineOverLargeManifestIsFast) {
  epub::Package package;
  constexpr int kItems = 100000;
  for (int i = 0; i < kItems; ++i) {
    package.Manifest.Items.Add("i" + std::to_string(i),
                               std::to_string(i) + ".png", "image/png");
  }
  // The spine runs backwards through the manifest, so its first entry is the last item added.
  // Looking each id up by walking the manifest would take about 5 billion steps.
  for (int i = 0; i < kItems; ++i) {
    AddRef(package, "i" + std::to_string(kItems - 1 - i));
  }
  const auto start = std::chrono::steady_clock::now();
  // The folder /e need not exist, because image items become pages without being opened.
  const auto pages = PageList(package, "/e", "/e");
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(5 * INKBINDER_TIME_SCALE));
  ASSERT_EQ(pages.size(), static_cast<size_t>(kItems));
  EXPECT_EQ(pages[0], "/e/99999.png");
  EXPECT_EQ(pages[kItems - 1], "/e/0.png");
}

TEST(PictureListTest, FollowsTheSpineWithEveryPicture) {
  const std::string epub = testing::MakeTempDir();
  ASSERT_EQ(mkdir((epub + "/OPS").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((epub + "/OPS/x").c_str(), 0755), 0);
  testing::WriteFileOrDie(epub + "/OPS/x/p1.xhtml",
                          "<img src=\"../img/p.jpg\"/><img\nsrc=\"q.png\"/>");
  testing::WriteFileOrDie(epub + "/OPS/x/text.xhtml", "<p>no picture</p>");
  testing::WriteFileOrDie(epub + "/OPS/x/web.xhtml",
                          "<img src=\"http://h/a.png\"/><img "
                          "src=\"../../../etc/passwd\"/>");
  testing::WriteFileOrDie(epub + "/OPS/x/sp ace.xhtml", "<img src=\"s.png\"/>");

  epub::Package package;
  // Three pairs of ids lead to the same kind of check: web and web2, and p1 and p1b, name one
  // document by different hrefs, once through x/../x and once with a fragment, while space needs
  // its %20 decoded before the file can be found.
  AddItems(package, {
                        Item("cover", "img/cover.jpg", "image/jpeg"),
                        Item("p1", "x/p1.xhtml", "application/xhtml+xml"),
                        Item("text", "x/text.xhtml", "application/xhtml+xml"),
                        Item("upper", "img/u.jpg", "IMAGE/JPEG"),
                        Item("escape", "../../etc/passwd", "image/jpeg"),
                        Item("web", "x/web.xhtml", "application/xhtml+xml"),
                        Item("frag", "img/f.jpg#frag", "image/jpeg"),
                        Item("pct", "img/a%20b.jpg", "image/jpeg"),
                        Item("space", "x/sp%20ace.xhtml", "text/html"),
                        Item("web2", "x/../x/web.xhtml", "text/html"),
                        Item("p1b", "x/p1.xhtml#f", "application/xhtml+xml"),
                        Item("css", "s.css", "text/css"),
                    });
  for (const char* id :
       {"cover", "p1", "missing", "text", "upper", "escape", "web", "frag",
        "pct", "space", "css", "p1", "web2", "p1b"}) {
    AddRef(package, id);
  }
  const std::string root = epub + "/OPS";
  std::vector<std::string> notes;
  const auto listed = PictureList(
      package, root, epub,
      {.note = [&](const std::string& line) { notes.push_back(line); }});
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const cbz::Pages& pages = *listed;
  // Unlike PageList, this list accepts IMAGE/JPEG, reads text/html, drops #frag, decodes %20 and
  // finds an <img split over two lines. p1 is listed twice and p1b once, so p.jpg and q.png come
  // three times: pictures are repeated for each mention in the spine.
  const std::vector<std::string> want = {
      root + "/img/cover.jpg", root + "/img/p.jpg", root + "/x/q.png",
      root + "/img/u.jpg",     root + "/img/f.jpg", root + "/img/a b.jpg",
      root + "/x/s.png",       root + "/img/p.jpg", root + "/x/q.png",
      root + "/img/p.jpg",     root + "/x/q.png",
  };
  EXPECT_EQ(pages.List(), want);
  EXPECT_FALSE(pages.LastPageError.has_value());
  // Each document is read once, however many ids name it: its skipped
  // references are told once.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "skipped http://h/a.png: not in the book "
                       "(OPS/x/web.xhtml)",
                       "skipped ../../../etc/passwd: not in the book "
                       "(OPS/x/web.xhtml)",
                   }));
}

TEST(PictureListTest, StopsWhereWaitingFails) {
  const std::string epub = testing::MakeTempDir();
  testing::WriteFileOrDie(epub + "/p.xhtml", "<img src=\"a.png\"/>");
  epub::Package package;
  AddItems(package, {Item("i", "i.png", "image/png"),
                     Item("p", "p.xhtml", "application/xhtml+xml")});
  AddRef(package, "i");
  AddRef(package, "p");
  AddRef(package, "i");
  const auto listed = PictureList(package, epub, epub,
                                  {.wait_for = [&](const std::string& path) {
                                    // Refuses only the page, which does exist on disk, so the
                                    // failure can come from nothing but this answer.
                                    return path != epub + "/p.xhtml";
                                  }});
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const cbz::Pages& pages = *listed;
  // The failing last page counts as a page: i.png and the failure make 2, and the third spine
  // entry is never reached.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], epub + "/i.png");
  ASSERT_TRUE(pages.LastPageError.has_value());
  EXPECT_EQ(pages.LastPageError->message, cbz::kErrUnpackingFailedFirst);
}

// A page padded with a 64 MiB attribute, showing a 64 MiB data: URL and
// two hundred thousand pictures: the page list holds none of the padding
// nor the URL, and takes time in proportion to the page.
TEST(PictureListTest, HugePagesCostWhatThePagesNeed) {
  constexpr size_t kBig = 64 << 20;
  constexpr int kPictures = 200000;
  const std::string epub = testing::MakeTempDir();
  {
    // The page text of more than 128 MiB lives only in this block, so that it is freed before
    // PeakMemory is created and does not blur the measurement.
    std::string page = "<p title=\"" + std::string(kBig, 't') + "\">";
    page += "<img src=\"data:image/png;base64,";
    // Q is a valid base64 digit and kBig is a multiple of 4, so the body decodes completely
    // without padding.
    page.append(kBig, 'Q');
    page += "\"/>";
    for (int i = 0; i < kPictures; ++i) {
      // The modulo makes each of the 100000 names occur twice. A picture counts once per item, so
      // with the data: picture the list has 100001 pages.
      page += "<img src=\"" + std::to_string(i % (kPictures / 2)) + ".png\"/>";
    }
    testing::WriteFileOrDie(epub + "/p.xhtml", page);
  }
  epub::Package package;
  AddItems(package, {Item("p", "p.xhtml", "application/xhtml+xml")});
  AddRef(package, "p");
  testing::PeakMemory peak;
  const auto start = std::chrono::steady_clock::now();
  const auto listed = PictureList(package, epub, epub);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const cbz::Pages& pages = *listed;
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(20 * INKBINDER_TIME_SCALE));
  // The decoded picture alone is 48 MiB, as much as the limit, so holding it whole in memory would
  // fail here, as would keeping the 64 MiB title. The check is skipped where memory cannot be
  // measured.
  if (peak.measuring()) {
    // The page list's own strings, about 64 B a picture, and buffers.
    EXPECT_LT(peak.Growth(), size_t{48} << 20);
  }
  ASSERT_EQ(pages.size(), 1u + kPictures / 2);
  EXPECT_EQ(pages[1], epub + "/0.png");
  // The data: picture is decoded into a piece of a file: 3 bytes of every 4.
  ASSERT_TRUE(pages.IsPiece(0));
  EXPECT_EQ(pages.PieceOf(0).size, kBig / 4 * 3);
  EXPECT_EQ(pages.Extension(0), ".png");
  struct stat st;
  ASSERT_EQ(fstat(pages.PieceFile->fd(), &st), 0);
  // The file is exactly as long as its only piece, 67108864 / 4 * 3 = 50331648 bytes, so nothing
  // else was written to it.
  EXPECT_EQ(static_cast<size_t>(st.st_size), kBig / 4 * 3);
  // The file has no name: nothing is left in the folder.
  EXPECT_EQ(testing::ListDir(epub), (std::vector<std::string>{"p.xhtml"}));
}

}  // namespace
}  // namespace inkbinder
