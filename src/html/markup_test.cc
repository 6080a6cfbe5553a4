#include "html/markup.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fs.h"

namespace inkbinder::html {
namespace {

// Every event as a line; pieces of text and values run together. Every
// tag's values are wanted but those of attributes named "skip".
class Events : public MarkupVisitor {
 public:
  bool StartTag(std::string_view name) override {
    lines.push_back("<" + std::string(name));
    return true;
  }
  bool StartValue(std::string_view attr, uint64_t raw) override {
    if (attr == "skip") return false;
    lines.push_back(std::string(attr) + "@" + std::to_string(raw) + "=");
    return true;
  }
  void ValueText(std::string_view text) override { lines.back() += text; }
  void EndValue(uint64_t raw) override {
    lines.back() += "@" + std::to_string(raw);
  }
  void EndStartTag(std::string_view name, bool self_closing) override {
    lines.push_back(std::string(name) + (self_closing ? "/>" : ">"));
  }
  void EndTag(std::string_view name) override {
    lines.push_back("</" + std::string(name) + ">");
  }
  void Text(std::string_view text) override {
    if (lines.empty() || !lines.back().starts_with("text ")) {
      lines.push_back("text ");
    }
    lines.back() += text;
  }
  void Unclosed(uint64_t raw) override {
    lines.push_back("unclosed @" + std::to_string(raw));
  }

  std::vector<std::string> lines;
};

std::vector<std::string> Read(std::string_view doc, bool text = true) {
  Events events;
  ReadMarkup(doc, events, {.text = text});
  return events.lines;
}

TEST(ReadMarkupTest, TellsTagsValuesAndTextInOrder) {
  using V = std::vector<std::string>;
  const struct {
    const char* what;
    std::string doc;
    V want;
  } cases[] = {
      {"tags, values and text", "a<P Class='x'>b&amp;c</p>",
       V{"text a", "<p", "class@11=x@12", "p>", "text b&c", "</p>"}},
      {"values: either quote, none, references, one not wanted",
       "<img src=\"a&lt;b\" alt=x skip='no' t=&#65; />",
       V{"<img", "src@10=a<b@16", "alt@22=x@23", "t@36=A@41", "img/>"}},
      {"an unquoted value takes a \"/\" before \">\"", "<i t=a/>",
       V{"<i", "t@5=a/@7", "i>"}},
      {"a \"<\" that opens nothing is text", "1 < 2 <<b>x",
       V{"text 1 < 2 <", "<b", "b>", "text x"}},
      {"comments, CDATA, declarations and instructions say nothing",
       "<!DOCTYPE html><?xml x?>a<!-- <p>c</p> -->b<![CDATA[<p>d]]>e",
       V{"text abe"}},
      {"scripts and styles hold no tags",
       "<script>if (a<b) '<p>'</script ><STYLE>p{}</style>x",
       V{"<script", "script>", "</script>", "<style", "style>", "</style>",
         "text x"}},
      {"prefixed script ends at its name alone", "<h:script>a<p></script>b",
       V{"<h:script", "h:script>", "</script>", "text b"}},
      {"markup left open", "a<p title='x",
       V{"text a", "<p", "title@11=", "unclosed @1"}},
      {"a \"<\" last of all", "a<", V{"text a<"}},
      {"a name too long is empty", "<" + std::string(100, 'n') + " src=a>",
       V{"<", "src@106=a@107", ">"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.doc), c.want) << c.what;
    // Through a file and small buffers, the same.
    const std::string path = testing::MakeTempDir() + "/doc";
    testing::WriteFileOrDie(path, c.doc);
    auto file = File::Open(path, O_RDONLY);
    ASSERT_TRUE(file);
    for (size_t size : {1, 2, 5}) {
      Events events;
      ASSERT_TRUE(
          ReadMarkup(*file, events, {.text = true, .buffer_size = size}));
      EXPECT_EQ(events.lines, c.want) << c.what << " in pieces of " << size;
    }
  }
  // Without text, only the markup.
  EXPECT_EQ(Read("a<b>c</b>d", false),
            (std::vector<std::string>{"<b", "b>", "</b>"}));
}

TEST(ReadMarkupTest, Utf16OffsetsAreOfTheBytesAsWritten) {
  // "<i a='é'>x", little endian after a byte order mark.
  const std::string doc =
      std::string("\xFF\xFE<\0i\0 \0a\0=\0'\0\xE9\0'\0>\0x\0", 22);
  EXPECT_EQ(Read(doc), (std::vector<std::string>{"<i", "a@14=\xC3\xA9@16", "i>",
                                                 "text x"}));
  std::string back;
  ASSERT_TRUE(ReadValueBack(doc, Encoding::kUtf16Le, 14, 2,
                            [&](std::string_view piece) -> Result<void> {
                              back += piece;
                              return {};
                            }));
  EXPECT_EQ(back, "\xC3\xA9");
}

TEST(ReadMarkupTest, LongTextComesInBoundedPieces) {
  class Pieces : public MarkupVisitor {
   public:
    void Text(std::string_view text) override { sizes.push_back(text.size()); }
    std::vector<size_t> sizes;
  } pieces;
  ReadMarkup(std::string(3 * kMarkupPiece, 'a') + "&amp;", pieces,
             {.text = true});
  size_t total = 0;
  for (size_t size : pieces.sizes) {
    EXPECT_LE(size, kMarkupPiece + kMaxReferenceName);
    total += size;
  }
  EXPECT_EQ(total, 3 * kMarkupPiece + 1);
}

}  // namespace
}  // namespace inkbinder::html
