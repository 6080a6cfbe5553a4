/*
 * Supplies starting inputs for the fuzz targets, chosen by target name; a name it doesn't know
 * gets an empty list. Inputs for the text formats are written out as literals, while archives are
 * put together by the test builder and round-trip inputs by the encoder that belongs to their
 * check. The sample container, package, page and image strings are shared between the lists.
 * Well-formed samples stand beside damaged and odd ones, so that both normal and error paths have
 * a starting point.
 */
#include "testing/fuzz_seeds.h"

#include <utility>

#include "testing/deflate_bits.h"
#include "testing/fuzz_checks.h"
#include "testing/zip_builder.h"

namespace inkbinder::testing {
namespace {

// The package path named here is the one ConvertSeeds passes to BuildEpub, so keep the two the
// same.
constexpr char kContainer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" "
    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" "
    "media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

constexpr char kPackage[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
    "unique-identifier=\"id\">\n"
    "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
    "    <dc:identifier id=\"id\">urn:uuid:0000</dc:identifier>\n"
    "    <dc:title>Seed &amp; Book</dc:title>\n"
    "    <dc:creator opf:role=\"aut\">A. Writer</dc:creator>\n"
    "    <dc:contributor opf:role=\"ill\">B. Artist</dc:contributor>\n"
    "    <dc:publisher>House</dc:publisher>\n"
    "    <dc:language>ja</dc:language>\n"
    "    <dc:subject>Manga</dc:subject>\n"
    "    <dc:description><![CDATA[<b>bold</b>]]> text</dc:description>\n"
    "    <dc:date>2020-01-01</dc:date>\n"
    "    <dc:type>comic</dc:type>\n"
    "    <dc:source>scan</dc:source>\n"
    "  </metadata>\n"
    "  <manifest>\n"
    "    <item id=\"p1\" href=\"p1.xhtml\" "
    "media-type=\"application/xhtml+xml\"/>\n"
    "    <item id=\"p2\" href=\"p2.xhtml\" "
    "media-type=\"application/xhtml+xml\"/>\n"
    "    <item id=\"i3\" href=\"img/3.png\" media-type=\"image/png\"/>\n"
    "    <item id=\"i1\" href=\"img/1.jpg\" media-type=\"image/jpeg\"/>\n"
    "    <item id=\"i2\" href=\"img/2.jpg\" media-type=\"image/jpeg\"/>\n"
    "  </manifest>\n"
    "  <spine page-progression-direction=\"rtl\">\n"
    "    <itemref idref=\"p1\"/>\n"
    "    <itemref idref=\"p2\"/>\n"
    "    <itemref idref=\"i3\"/>\n"
    "  </spine>\n"
    "</package>\n";

// The image goes into a quoted attribute as it is, so it must hold no quote, ampersand or
// less-than sign if the page is to stay well-formed.
std::string Page(const std::string& image) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
         "<head><title>p</title></head>\n"
         "<body><div><img class=\"page\" src=\"" +
         image + "\" alt=\"\"/></div></body>\n</html>\n";
}

// Not real images: the conversion never looks inside them.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "seed-jpeg";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "seed-png";

std::vector<std::string> XmlSeeds() {
  // After the real documents come references in attributes, CDATA, a document type with a
  // declaration inside, mixed line ends, prefixed names and an element left open. In the fourth
  // seed the attribute c stands for "<AB>".
  return {
      kContainer,
      kPackage,
      Page("img/1.jpg"),
      "<a b='1' c=\"&lt;&#65;&#x42;&gt;\">x<![CDATA[ <y> ]]>&amp;<b/></a>",
      "<?xml version=\"1.0\"?><!-- c --><?pi data?>"
      "<!DOCTYPE r [<!ELEMENT r ANY><!-- in -->]><r>\r\n t\r</r>",
      "<p:r xmlns:p=\"u\" p:x=\"&apos;&quot;\"><p:c>\xC3\xA9\xE2\x82\xAC</p:c>"
      "</p:r>",
      "<container><rootfiles><rootfile full-path=\"a.opf\"/>"
      "<rootfile full-path=\"b.opf\"/></rootfiles></container>",
      "<r><unclosed>",
      // Errors quoting more than a message shows.
      "<a>&" + std::string(5000, 'e') + " </a>",
      "<" + std::string(5000, 'a') + "></b>",
      "<?xml version='1." + std::string(5000, '\x01') + "'?><a/>",
  };
}

std::vector<std::string> ZipSeeds() {
  FixtureEntry stored = UnixFile("stored.txt", "stored data\n");
  stored.deflate = false;
  FixtureEntry described = UnixFile("described.txt", "with a descriptor");
  described.data_descriptor = true;
  FixtureEntry dos = UnixFile("DOS.TXT", "dos");
  dos.host = 0;
  dos.external_attrs = 0x01;
  FixtureEntry badCrc = UnixFile("bad-crc", "checksum");
  // This replaces the checksum of the contents, so that the entry's data and its declared CRC
  // disagree.
  badCrc.crc32 = 1;
  const std::vector<FixtureEntry> entries = {
      UnixDir("dir/"), UnixFile("dir/a.txt", std::string(300, 'a')), stored,
      described, dos};
  // Streams that decoders judge differently, and one with bytes after its
  // end.
  std::vector<FixtureEntry> streams;
  for (const LenientStream& s : LenientStreams()) {
    FixtureEntry e = UnixFile(s.what, s.content);
    // The stream goes into the archive as given, while `content` is passed as the contents that
    // belong to it.
    e.raw_data = s.stream;
    streams.push_back(e);
  }
  FixtureEntry stray = UnixFile("stray", "");
  // The length is given because the second byte is NUL, at which a plain literal would end: two
  // bytes of stream and five of "stray" make 7.
  stray.raw_data = std::string("\x03\x00stray", 7);
  streams.push_back(stray);
  return {
      BuildZip(entries),
      BuildZip(entries, /*zip64=*/true),
      BuildZip({UnixFile("x", "y")}, false, "archive comment"),
      BuildZip({badCrc}),
      BuildZip({}),
      BuildZip(streams),
  };
}

std::vector<std::string> PageScanSeeds() {
  // The tags vary in quotes, spacing, case and closing, and include an empty src, a repeated one,
  // and an image with other attributes before its src.
  return {
      Page("img/1.jpg"),
      "<img src=\"a.jpg\" />",
      "<img class='x' src='b.png' alt=\"\">",
      "<img src=\"a\"/>\n<img\tsrc='c.jpg' x>",
      "<img src=\"\" src=\"d\"> >",
      "<IMG src=\"no\"><img alt=x src=\"e.jpg\"\r>",
  };
}

std::vector<std::string> MarkupSeeds() {
  using namespace std::string_literals;
  // The long seed names pictures through img, image, object, embed, input and source elements, and
  // also inside a comment and a script, where the text merely looks like a tag. The two seeds
  // after it are UTF-16, one in each byte order.
  return {
      Page("img/1.jpg"),
      "<html><head><img src=\"h.png\"/></head><body><IMG\nSRC = a.png>"
      "<svg><image xlink:href='b.png'/><image href=\"c&amp;d.png\"/></svg>"
      "<object data=\"e.png\" type=\"image/png\"><img src=\"f.png\"/>"
      "</object><embed src=\"g.svg\"/><input type=image src=\"i.png\">"
      "<picture><source srcset=\"j.webp\"/><img src=\"k.png#x\"/></picture>"
      "<!-- <img src=\"c.png\"> --><script>'<img src=\"s.png\">'</script>"
      "<img src=\"data:image/png;base64,aGVsbG8=\"/><img "
      "src=\"https://h/x.png\"/><img src=\"/../p%20q.png\"/></body></html>",
      "\xFF\xFE<\0i\0m\0g\0 \0s\0r\0c\0=\0'\0a\0'\0>\0"s,
      "\xFE\xFF\0<\0i\0m\0g\0 \0s\0r\0c\0=\0\xD8\x3D\xDE\x00\0>"s,
      // data: URLs as tools write them: percent-escapes, white space and
      // line breaks in base64, padding, fragments, bodies that are none.
      "<img src=\" data:image/png;\n base64,aGVs%0AbG8%3D \"/>"
      "<img src=\"data:image/png;base64,%2F%2F8%3D#frag\"/>"
      "<img src='data:image/gif,GIF89a%01%00 x \t\x01'/>"
      "<img src=\"data:image/png;base64,XXX??aaa\"/><img src=\"data:,\"/>"
      "<img src=\"data:image/png;base64,A\"/><img src=data:;base64,QQ>",
      // Descriptions as their plain text is read: blocks, references,
      // scripts, templates, markup left open.
      "<div><p>First <b>bold</b>\n line &amp; &#x2014;</p><br/>"
      "<script>if (a < b) {}</script><template><p>t</p></template>"
      "<ul><li>one<li>two</ul><!-- c --> 1 < 2 &bogus; <p>unclosed <b",
  };
}

std::vector<std::string> FlagSeeds() {
  using namespace std::string_literals;
  // A NUL stands between arguments, and the program's name comes first. The s suffix keeps the
  // whole literal, which would otherwise end at the first NUL. An argument starting with an octal
  // digit can't directly follow \0, as the digit would become part of the escape.
  return {
      "inkbinder\0book.epub"s,
      "inkbinder\0book.epub\0-o\0out.cbz\0-s\0Series"s,
      "inkbinder\0--output=x.cbz\0--series\0S\0book.epub"s,
      "inkbinder\0-ox.cbz\0-o=y.cbz\0-s=\0-test.v\0in"s,
      "inkbinder\0--\0-h\0--help"s,
      "inkbinder\0-h"s,
      "inkbinder\0--nope\0-x\0---bad\0-o"s,
      "inkbinder\0--all-pages\0false\0--full-comicinfo=F\0--all-pages=1"s,
      "inkbinder\0--full-comicinfo=yes\0in"s,
  };
}

std::vector<std::string> ConvertSeeds() {
  FixtureEntry png = UnixFile("OEBPS/img/3.png", kPng);
  png.deflate = false;
  const std::vector<FixtureEntry> files = {
      UnixDir("OEBPS/"),
      UnixFile("OEBPS/p1.xhtml", Page("img/1.jpg")),
      UnixFile("OEBPS/p2.xhtml", Page("img/2.jpg")),
      UnixFile("OEBPS/img/1.jpg", kJpeg),
      UnixFile("OEBPS/img/2.jpg", kJpeg + "2"),
      png,
  };
  // A page naming an image by a path too long to open.
  std::vector<FixtureEntry> longReference = files;
  // Index 1 is the first page in `files`, after the directory entry, so adding a file before it
  // means changing this index.
  longReference[1] =
      UnixFile("OEBPS/p1.xhtml", Page("img/" + std::string(5000, 'l')));
  // The first book is complete, the second has a package whose files are absent, the third has a
  // container naming a package that isn't in the archive, and the last is the long reference.
  return {
      BuildEpub("OEBPS/content.opf", kPackage, files),
      BuildEpub("OEBPS/content.opf", kPackage, {}),
      BuildZip({UnixFile("META-INF/container.xml", kContainer)}),
      BuildEpub("OEBPS/content.opf", kPackage, longReference),
  };
}

std::vector<std::string> RoundTripSeeds() {
  // The empty input decodes to no entries. The last seed has an empty name, a directory name, and
  // data long enough for many writes: as entry 2, its 5000 bytes go out in pieces of 75.
  return {
      "",
      EncodeRoundTripInput({{"01.jpg", kJpeg}, {"ComicInfo.xml", kPackage}}),
      EncodeRoundTripInput(
          {{"", ""}, {"dir/", ""}, {"a", std::string(5000, 'a')}}),
  };
}

// A header of each format, and a JPEG whose frame follows other segments.
std::vector<std::string> PictureSizeSeeds() {
  using namespace std::string_literals;
  // Two literals are split before "ab" and "c" because a hex escape takes in every hex digit that
  // follows: "\x04ab" would be read as one escape.
  return {
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x58\0\0\x03\x20"s,
      "GIF89a\x40\x01\xc8\x00"s,
      "BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0\x20\0\0\0\xe0\xff\xff\xff"s,
      "RIFF\0\0\0\0WEBPVP8 \0\0\0\0\x10\x02\0\x9d\x01\x2a\x40\x01\xc8\x00"s,
      "RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2f\x3f\xc0\x31\x00"s,
      "RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0\x3f\x01\0\xc7\0\0"s,
      "\xff\xd8\xff\xe0\0\x04"
      "ab\xff\xff\xdb\0\x03"
      "c\xff\xc2\0\x0b\x08\x03\x20\x02\x58\x01\x01\x11\x00"s,
      kJpeg,
  };
}

}  // namespace

std::vector<std::string> FuzzSeeds(std::string_view name) {
  // The names must match those in the FuzzTargets table; a mismatch gives no error, just a target
  // without seeds.
  if (name == "xml_fuzzer") return XmlSeeds();
  if (name == "zip_reader_fuzzer") return ZipSeeds();
  if (name == "page_scan_fuzzer") return PageScanSeeds();
  if (name == "flags_fuzzer") return FlagSeeds();
  if (name == "convert_fuzzer") return ConvertSeeds();
  if (name == "zip_roundtrip_fuzzer") return RoundTripSeeds();
  if (name == "picture_size_fuzzer") return PictureSizeSeeds();
  if (name == "markup_fuzzer") return MarkupSeeds();
  return {};
}

}  // namespace inkbinder::testing
