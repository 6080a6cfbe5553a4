/*
 * Runs tables of references and data: URLs through the functions of url.h and compares kinds,
 * paths, headers and decoded bytes. Bodies are fed to a fresh DataUrlBody in pieces of several
 * sizes, because the result must not depend on where the pieces are cut. In the tables an empty
 * optional stands for input that is refused.
 */
#include "epub/url.h"

#include <gtest/gtest.h>

#include <string>

namespace inkbinder::epub {
namespace {

TEST(ParseUrlTest, ToldApartAndDecoded) {
  // The path is wanted empty for each kind but kPath, since ParseUrl returns before decoding
  // anything else. The rows with a bad "%" show that it is kept as written rather than making the
  // reference fail.
  const struct {
    std::string reference;
    UrlKind kind;
    std::string path;
  } cases[] = {
      {"a.png", UrlKind::kPath, "a.png"},
      {"  img/a.png\n", UrlKind::kPath, "img/a.png"},
      {"p%20q.png", UrlKind::kPath, "p q.png"},
      {"%e3%81%82.png", UrlKind::kPath, "\xE3\x81\x82.png"},
      {"100%.png", UrlKind::kPath, "100%.png"},
      {"a%2.png", UrlKind::kPath, "a%2.png"},
      {"a%zz.png", UrlKind::kPath, "a%zz.png"},
      {"a%", UrlKind::kPath, "a%"},
      {"a.png#frag", UrlKind::kPath, "a.png"},
      {"a.png?v=1#f", UrlKind::kPath, "a.png"},
      {"a%23b.png", UrlKind::kPath, "a#b.png"},
      {"/OPS/a.png", UrlKind::kPath, "/OPS/a.png"},
      {"../a.png", UrlKind::kPath, "../a.png"},
      {"", UrlKind::kNone, ""},
      {"  ", UrlKind::kNone, ""},
      {"#only", UrlKind::kNone, ""},
      {"?q", UrlKind::kNone, ""},
      {"http://example.com/a.png", UrlKind::kRemote, ""},
      {"HTTPS://example.com/a.png", UrlKind::kRemote, ""},
      {"file:///etc/passwd", UrlKind::kRemote, ""},
      {"urn:isbn:1", UrlKind::kRemote, ""},
      {"//host/a.png", UrlKind::kRemote, ""},
      {"data:image/png;base64,AA", UrlKind::kData, ""},
      {" DATA:,x", UrlKind::kData, ""},
      // No scheme: a colon after a slash, or a name starting with a digit.
      {"a/b:c.png", UrlKind::kPath, "a/b:c.png"},
      {"1:2.png", UrlKind::kPath, "1:2.png"},
  };
  for (const auto& c : cases) {
    const ParsedUrl url = ParseUrl(c.reference);
    EXPECT_EQ(url.kind, c.kind) << c.reference;
    EXPECT_EQ(url.path, c.path) << c.reference;
  }
}

TEST(ResolveInBookTest, RelativeRootedAndOutside) {
  // All rows start from the folder "/b/OPS/Text" under the root "/b". Two steps up with a file
  // name give "/b/a.png", still inside; three give "/a.png", outside. "../.." alone is the root
  // itself and names no file. A rooted path is joined to "/b", so "/../a.png" leaves the book as
  // well.
  const struct {
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {"a.png", "/b/OPS/Text/a.png"},
      {"../Images/a.png", "/b/OPS/Images/a.png"},
      {"/OPS/a.png", "/b/OPS/a.png"},
      {"../../a.png", "/b/a.png"},
      {"../../../a.png", std::nullopt},
      {"/../a.png", std::nullopt},
      {"../..", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveInBook(c.path, "/b/OPS/Text", "/b"), c.want) << c.path;
  }
}

TEST(DataUrlTest, HeaderAndExtension) {
  // An empty type means no header is expected, and the other two columns are then not looked at.
  // "data:,plain" does have a header, only with an empty media type. The literal with \x01 is
  // split in two because the "da" after it would be read as more hex digits of the escape.
  const struct {
    std::string url;
    std::optional<std::string> type;
    bool base64;
    std::string ext;
  } cases[] = {
      {"data:image/png;base64,AAAA", "image/png", true, ".png"},
      {"data:IMAGE/JPEG;name=x;BASE64,", "image/jpeg", true, ".jpg"},
      {"data:image/gif,x", "image/gif", false, ".gif"},
      {"data:image/webp;charset=x,y", "image/webp", false, ".webp"},
      {"data:image/svg+xml;utf8,<svg/>", "image/svg+xml", false, ".svg"},
      {"data:image/bmp;base64,", "image/bmp", true, ".bmp"},
      {"data:image/avif;base64,", "image/avif", true, ".avif"},
      {"data:,plain", "", false, ""},
      {"data:application/pdf;base64,", "application/pdf", true, ""},
      {"data:image/png;base64", std::nullopt, false, ""},
      {"date:image/png,x", std::nullopt, false, ""},
      // Tabs and line ends go wherever they are, spaces before "base64".
      {" \x01"
       "data:image/p\nng;\tbase64,",
       "image/png", true, ".png"},
      {"data:image/png; base64,", "image/png", true, ".png"},
      {"data:image/png;base64x,", "image/png", false, ".png"},
      {"data:image/png#;base64,", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    const auto header = ParseDataUrlHeader(c.url);
    ASSERT_EQ(header.has_value(), c.type.has_value()) << c.url;
    if (!header) continue;
    EXPECT_EQ(header->media_type, *c.type) << c.url;
    EXPECT_EQ(header->base64, c.base64) << c.url;
    // data_offset points just past the comma of the URL as given, so the character before it must
    // be the comma. The row that starts with a space and a control character would fail here if
    // skipped characters were not counted.
    EXPECT_EQ(c.url.substr(header->data_offset - 1, 1), ",") << c.url;
    EXPECT_EQ(PictureExtension(header->media_type), c.ext) << c.url;
  }
}

// Bodies decoded as a browser's data: URL processor decodes them, whatever
// pieces they come in; nothing stands for a body that does not decode.
TEST(DataUrlTest, DecodesBodiesInPiecesOfAnySize) {
  // "%2Fw%3D%3D" unescapes to "/w==": 63 and 48 make 0xFF0, and without the low 4 bits that is
  // 0xFF. "%00" fails in base64 even where a plain control character might be allowed, because an
  // escaped byte is never treated as blank. "aGVsbG8==" has 7 letters and 2 signs of padding, 9 in
  // all and no multiple of four, while "aGVsbA" may leave its padding out.
  const struct {
    bool base64;
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {true, "aGVsbG8=", "hello"},
      {true, "aGVsbG8h", "hello!"},
      {true, "aGVsbA", "hell"},
      {true, "aGVs\n bG8", "hello"},
      {true, "aGVs%20bG8%3D", "hello"},
      {true, "%2Fw%3D%3D", "\xff"},
      {true, "AB", std::string(1, '\0')},
      {true, "", ""},
      {true, "aGVsbG8=#fragment", "hello"},
      {true, "aGVsbG8= \x01\x02", "hello"},
      // Not base64: other characters, padding inside or in excess, a
      // length of 4n + 1, a control character before the end.
      {true, "aGVsbA==trailing", std::nullopt},
      {true, "aGVsbG8==", std::nullopt},
      {true, "-_8=", std::nullopt},
      {true, "XXX??aaa", std::nullopt},
      {true, "@@@@====AAAA", std::nullopt},
      {true, "A", std::nullopt},
      {true,
       "aGVs\x01"
       "bG8=",
       std::nullopt},
      {true, "aGVsbG8=\x01#x", std::nullopt},
      {true, "aGVs%00bG8=", std::nullopt},
      {true, "aGVs%bG8=", std::nullopt},
      {false, "plain", "plain"},
      {false, "hi%21%2", "hi!%2"},
      {false, "%%41%g1", "%A%g1"},
      {false, "a\tb\nc\r", "abc"},
      {false, "a b  \x01", "a b"},
      {false, "a%20", "a "},
      {false, "ab#cd", "ab"},
      {false, "x \x01#y", "x \x01"},
      {false, "", ""},
  };
  for (const auto& c : cases) {
    // Pieces of one character cut every escape and every group of four letters apart; 100 is
    // longer than any body here, so the whole comes in one piece.
    for (size_t size : {1, 2, 3, 100}) {
      DataUrlBody body(c.base64);
      std::string out;
      bool fed = true;
      for (size_t i = 0; i < c.body.size(); i += size) {
        // Feed stands before fed in the condition, so it is called for later pieces even after a
        // failure. Finish must still return nothing then.
        fed = body.Feed(std::string_view(c.body).substr(i, size), &out) && fed;
      }
      const std::optional<uint64_t> decoded = body.Finish(&out);
      const std::string what =
          "\"" + c.body + "\" in pieces of " + std::to_string(size);
      ASSERT_EQ(decoded.has_value(), c.want.has_value()) << what;
      if (!decoded) continue;
      EXPECT_TRUE(fed) << what;
      // The output may be longer than the count: "a b" with its three trailing blanks appends 6
      // bytes, of which 3 belong to the picture. Hence only that much of it is compared below.
      ASSERT_LE(*decoded, out.size()) << what;
      EXPECT_EQ(out.substr(0, *decoded), *c.want) << what;
    }
  }
}

TEST(PictureNamesTest, ExtensionsAndTypes) {
  EXPECT_TRUE(HasPictureExtension("a/b.JPG"));
  EXPECT_TRUE(HasPictureExtension("b.svg"));
  EXPECT_FALSE(HasPictureExtension("b.png/c"));
  EXPECT_FALSE(HasPictureExtension("b.mp4"));
  EXPECT_TRUE(IsPictureType(" Image/PNG"));
  EXPECT_FALSE(IsPictureType("video/mp4"));
  // Shorter than the six characters of "image/", the text is compared whole and does not match.
  EXPECT_FALSE(IsPictureType("imag"));
}

}  // namespace
}  // namespace inkbinder::epub
