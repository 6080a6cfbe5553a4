/*
 * Checks which picture references ReadPictures reports, in what order and with what decoded
 * values. The table rows go through Read, which uses the in-memory overload and answers true to
 * each reference. The other tests bring their own visitor, to vary the answer that hides an
 * object's content, to compare reads from a file through small buffers, or to keep the references
 * for ReadReferenceBack. Utf16 turns ASCII documents into two-byte text that must give the same
 * references as UTF-8.
 */
#include "epub/pictures.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fs.h"

namespace inkbinder::epub {
namespace {

std::string ElementName(PictureElement element) {
  switch (element) {
    case PictureElement::kImg:
      return "img";
    case PictureElement::kImage:
      return "image";
    case PictureElement::kObject:
      return "object";
    case PictureElement::kEmbed:
      return "embed";
    case PictureElement::kInput:
      return "input";
  }
  return "?";
}

// Each reference as "element value", "element value type" when it has a
// type; every object shows a picture.
std::vector<std::string> Read(std::string_view doc) {
  std::vector<std::string> found;
  ReadPictures(doc, [&](const PictureReference& r) {
    found.push_back(ElementName(r.element) + " " + r.value +
                    (r.type.empty() ? "" : " " + r.type));
    // True means the element shows a picture, so Read never reports what is nested in an object. A
    // test of fallback content needs its own visitor.
    return true;
  });
  return found;
}

// Widens each char to one UTF-16 unit with a zero high byte: 'a' becomes 61 00 in little endian,
// 00 61 in big endian. This suits ASCII input only. Pass false for the mark when the piece goes
// into the middle of a document.
std::string Utf16(std::string_view ascii, bool little_endian, bool bom) {
  std::string out;
  if (bom) out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    if (little_endian) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

TEST(ReadPicturesTest, FindsWhatAReaderShows) {
  using V = std::vector<std::string>;
  // The row beyond ASCII writes its units as raw little-endian bytes: E9 00 is U+00E9, 3D D8 00 DE
  // is the surrogate pair of U+1F600, and 00 DC is a low surrogate alone, which must come out as
  // U+FFFD (EF BF BD). Each of these strings holds a zero byte, hence the explicit lengths. The
  // input row wants two spaces before IMAGE: one from Read, one from the attribute, which is
  // reported untrimmed.
  const struct {
    const char* name;
    std::string doc;
    V want;
  } cases[] = {
      {"img", "<img src=\"a.png\"/>", V{"img a.png"}},
      {"split over lines", "<img\nalt=\"\"\r\n\tsrc\n=\n'a.png'\n/>",
       V{"img a.png"}},
      {"capitals", "<IMG SRC=\"a.png\"><Img sRc=b.png>",
       V{"img a.png", "img b.png"}},
      {"unquoted value ends at space or >",
       "<img src=a.png alt=x><img "
       "src=b.png>",
       V{"img a.png", "img b.png"}},
      {"entities decoded",
       "<img src=\"a&amp;b&#x20;c&#65;&lt;&quot;&apos;&gt;&nbsp;.png\"/>",
       V{"img a&b cA<\"'>\xC2\xA0.png"}},
      {"unknown and broken entities stay", "<img src=\"&copy;&#xZZ;&amp\"/>",
       V{"img &copy;&#xZZ;&amp"}},
      {"either quote holds the other",
       "<img src='a\"b.png'/><img "
       "src=\"c'd.png\"/>",
       V{"img a\"b.png", "img c'd.png"}},
      {"the first of a repeated attribute",
       "<img src=\"a.png\" src=\"b.png\"/>", V{"img a.png"}},
      {"prefixed src is no src", "<img x:src=\"a.png\"/>", V{}},
      {"data-src is no src", "<img data-src=\"a.png\"/>", V{}},
      {"SVG image, href before xlink:href",
       "<svg><image xlink:href=\"a.png\"/><svg:image href=\"b.png\" "
       "xlink:href=\"c.png\"/></svg>",
       V{"image a.png", "image b.png"}},
      {"object, embed, input",
       "<object data=\"a.svg\" type=\"image/svg+xml\"/>"
       "<embed src=\"b.png\"/><input type=\" IMAGE \" "
       "src=\"c.png\"/><input src=\"d.png\"/>",
       V{"object a.svg image/svg+xml", "embed b.png", "input c.png  IMAGE "}},
      {"picture: its img only",
       "<picture><source srcset=\"a.webp\"/><img src=\"b.png\"/></picture>",
       V{"img b.png"}},
      {"head hides, body shows",
       "<html><head><img src=\"h.png\"/></head><body><img src=\"b.png\"/>",
       V{"img b.png"}},
      {"a body without the head's end",
       "<head><img src=\"h.png\"/><body><img "
       "src=\"b.png\"/>",
       V{"img b.png"}},
      {"comments, CDATA, declarations, instructions",
       "<!DOCTYPE html><?xml version=\"1.0\"?><!-- <img src=\"c.png\"> -->"
       "<![CDATA[<img src=\"d.png\">]]><img src=\"a.png\"/>",
       V{"img a.png"}},
      {"script and style are raw text",
       "<script>if (a<b) x = '<img src=\"s.png\">';</script><style>p{}"
       "</STYLE ><img src=\"a.png\"/>",
       V{"img a.png"}},
      {"a > inside a quoted value", "<img alt=\"a>b\" src=\"a.png\"/>",
       V{"img a.png"}},
      {"lone < and stray text", "a < b <<img src=\"a.png\"/> c > d",
       V{"img a.png"}},
      {"a tag cut by the end", "<img src=\"a.png\"/><img src=\"b.png\"",
       V{"img a.png"}},
      {"a value cut by the end", "<img src=\"a.png", V{}},
      {"a comment never closed", "<!-- <img src=\"a.png\"/>", V{}},
      {"empty values are still told", "<img src=\"\"/><img src>", V{"img "}},
      {"a long element name is no img",
       "<" + std::string(100, 'x') + ":img src=\"a.png\"/>", V{}},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF<img src=\"a.png\"/>",
       V{"img a.png"}},
      {"UTF-16 little endian", Utf16("<img src=\"a.png\"/>", true, true),
       V{"img a.png"}},
      {"UTF-16 big endian", Utf16("<img src=\"a.png\"/>", false, true),
       V{"img a.png"}},
      {"UTF-16 without a mark",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><img src=\"a.png\"/>",
             true, false),
       V{"img a.png"}},
      {"UTF-16 beyond ASCII",
       Utf16("<img src=\"", true, true) + std::string("\xE9\x00", 2) +
           std::string("\x3D\xD8\x00\xDE", 4) + std::string("\x00\xDC", 2) +
           Utf16(".png\"/>", true, false),
       V{"img \xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD.png"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.doc), c.want) << c.name;
  }
}

TEST(ReadPicturesTest, ObjectShowingAPictureHidesItsFallback) {
  // The visitor accepts a.png, so everything up to that object's own end tag is hidden. y.png
  // follows the inner object's end tag but is still inside the outer one, so nesting has to be
  // counted. m.mp4 is turned down, so b.png shows; the object of c.png closes itself and cannot
  // hide d.png.
  const std::string doc =
      "<object data=\"a.png\"><object data=\"n.png\"><img src=\"x.png\"/>"
      "</object><img src=\"y.png\"/></object>"
      "<object data=\"m.mp4\"><img src=\"b.png\"/></object>"
      "<object data=\"c.png\"/><img src=\"d.png\"/>";
  std::vector<std::string> found;
  ReadPictures(doc, [&](const PictureReference& r) {
    found.push_back(r.value);
    return r.value.ends_with(".png");
  });
  EXPECT_EQ(found, (std::vector<std::string>{"a.png", "m.mp4", "b.png", "c.png",
                                             "d.png"}));
}

TEST(ReadPicturesTest, AnyBufferSizeReadsTheSame) {
  const std::string doc =
      "<html><head><script>'<img src=\"s.png\">'</script></head><body>"
      "<!-- x --><img\nsrc=\"a&amp;.png\"/><svg><image xlink:href='b.png'/>"
      "</svg><object data=\"c.png\" type=\"image/png\"><img "
      "src=\"h.png\"/></object></body></html>";
  const std::vector<std::string> want = Read(doc);
  // The three are a&.png, b.png and c.png: s.png is script text, and h.png is fallback content of
  // an object that shows. Without this check two empty lists would compare equal below.
  ASSERT_EQ(want.size(), 3u);
  for (const std::string& text :
       {doc, Utf16(doc, true, true), Utf16(doc, false, true)}) {
    const std::string path = testing::MakeTempDir() + "/p.xhtml";
    testing::WriteFileOrDie(path, text);
    auto file = File::Open(path, O_RDONLY);
    ASSERT_TRUE(file.has_value());
    // A buffer of one byte splits each tag, character reference and UTF-16 unit across reads,
    // while 4096 bytes hold the whole document. The file is opened once per text, so each call has
    // to read from its beginning again.
    for (size_t size : {1, 2, 3, 5, 64, 4096}) {
      std::vector<std::string> found;
      ASSERT_TRUE(ReadPictures(
          *file,
          [&](const PictureReference& r) {
            found.push_back(ElementName(r.element) + " " + r.value +
                            (r.type.empty() ? "" : " " + r.type));
            return true;
          },
          size));
      EXPECT_EQ(found, want) << size;
    }
  }
}

TEST(ReadPicturesTest, LongValuesAreKeptInPartAndReadBackWhole) {
  // A value of 1 MiB with references in it, and one after it.
  std::string value;
  while (value.size() < (1 << 20)) value += "ab&amp;";
  const std::string doc = "<p data-x=\"" + std::string(1 << 20, 'z') +
                          "\"><img src=\"" + value +
                          "\"/><img src=\"after.png\"/></p>";
  // The loop above adds 7 bytes a turn and stops after 149797 turns, at 1048579 bytes. Each turn
  // decodes to 3 bytes, so the decoded value has 449391.
  std::string decoded;
  for (size_t i = 0; i < value.size(); i += 7) decoded += "ab&";
  for (const std::string& text : {doc, Utf16(doc, true, true)}) {
    std::vector<PictureReference> found;
    ReadPictures(text, [&](const PictureReference& r) {
      found.push_back(r);
      return true;
    });
    ASSERT_EQ(found.size(), 2u);
    // The decoded text is ASCII, so the cut may fall after any byte and the kept part fills the
    // limit exactly. The length still counts the whole value, which makes whole() false.
    EXPECT_EQ(found[0].value.size(), kMaxKeptReference);
    EXPECT_EQ(found[0].length, decoded.size());
    EXPECT_FALSE(found[0].whole());
    EXPECT_TRUE(decoded.starts_with(found[0].value));
    EXPECT_EQ(found[1].value, "after.png");
    EXPECT_TRUE(found[1].whole());
    std::string back;
    // The value must be read back from the same text it was found in, because raw_offset and
    // raw_length are positions in that document as encoded.
    ASSERT_TRUE(ReadReferenceBack(text, found[0],
                                  [&](std::string_view piece) -> Result<void> {
                                    back += piece;
                                    return {};
                                  }));
    EXPECT_TRUE(back == decoded);
    // Equal values hash alike, different ones not.
    EXPECT_NE(found[0].hash, found[1].hash);
  }
}

}  // namespace
}  // namespace inkbinder::epub
