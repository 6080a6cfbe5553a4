/*
 * Drives the decoder over small in-memory documents and compares the records or error messages
 * that come out. A test first calls Root, which leaves the root element open, and then Children or
 * Text, which read on from there to its end tag. Visitors may call back into the same decoder, and
 * what they leave unread is skipped but still checked for syntax. The documents are held in
 * variables or literals that outlive the decoder, since it keeps only a view of them.
 */
#include "xml/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkbinder::xml {
namespace {

// The text directly inside the root element <r>, or the error.
std::string RootText(const std::string& doc) {
  Decoder d(doc);
  auto root = d.Root("r");
  if (!root) return "error: " + root.error().message;
  // The old content must vanish: for "<r/>" no character data arrives, so an empty result proves
  // that Text clears its output.
  std::string text = "stale";
  // Failures come back as text with a prefix, so one table can hold both good documents and broken
  // ones.
  if (auto ok = d.Text(&text); !ok) return "error: " + ok.error().message;
  return text;
}

TEST(DecoderTest, RootErrors) {
  const struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {"", "EOF"},
      {" \n\t", "EOF"},
      {"<?xml version=\"1.0\"?>\n<!-- nothing else -->\n", "EOF"},
      {"<package/>", "expected element type <r> but have <package>"},
      {"<x:R/>", "expected element type <r> but have <R>"},
      // The root name is checked as soon as its start tag is read.
      {"<p><unclosed", "expected element type <r> but have <p>"},
      {"<!-- c -->\n<r", "XML syntax error on line 2: unexpected EOF"},
      // The local name is quoted up to 4 KiB.
      {"<x:" + std::string(4096, 'p') + "/>",
       "expected element type <r> but have <" + std::string(4096, 'p') + ">"},
      {"<x:" + std::string(4097, 'p') + "/>",
       "expected element type <r> but have <" + std::string(4096, 'p') +
           "\u2026 (4097 bytes)>"},
  };
  for (const auto& c : cases) {
    Decoder d(c.doc);
    auto root = d.Root("r");
    // Stops the test when Root succeeds, because the next line reads an error that would not
    // exist.
    ASSERT_FALSE(root) << c.doc;
    EXPECT_EQ(root.error().message, c.want) << c.doc;
  }
}

TEST(DecoderTest, RootMatchesByLocalName) {
  // Root passes over whatever precedes the first start tag, stray text included, and ignores
  // prefixes, so an undeclared one does no harm.
  const char* docs[] = {
      "<r/>",
      "\xef\xbb\xbf<?xml version=\"1.0\"?><r/>",  // byte order mark first
      "<!DOCTYPE r><opf:r xmlns:opf=\"u\"/>",
      "<undeclared:r/>",
      "stray text before <r/>",
  };
  for (const char* doc : docs) {
    Decoder d(doc);
    auto root = d.Root("r");
    ASSERT_TRUE(root) << doc << ": " << root.error().message;
    EXPECT_EQ(root->name.local, "r");
  }
}

TEST(DecoderTest, Text) {
  // Line ends are normalised in plain text and in CDATA alike, so CR LF and a lone CR both become
  // LF, while the reference &#13; still yields a real CR. The bad entity sits in a child whose
  // text is left out, yet it fails the call because skipped content is tokenized too.
  const struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {"<r>plain</r>", "plain"},
      {"<r/>", ""},
      {"<r>a &lt;b&gt; &amp; &apos;&quot;</r>", "a <b> & '\""},
      {"<r>&#65;&#x42;&#x43;&#233;</r>", "ABCé"},
      {"<r><![CDATA[<b>&amp;</b>]]></r>", "<b>&amp;</b>"},
      {"<r>a<!-- c -->b<?pi x?>c</r>", "abc"},
      {"<r>a<i>skip<j>deep</j></i>b<k/>c</r>", "abc"},
      {"<r>\n    indented  \n</r>", "\n    indented  \n"},
      {"<r>a\r\nb\rc<![CDATA[\r\nd]]></r>", "a\nb\nc\nd"},
      {"<r>&#13;</r>", "\r"},
      {"<r>a<i>&bad;</i></r>",
       "error: XML syntax error on line 1: "
       "invalid character entity &bad;"},
      {"<r>text", "error: XML syntax error on line 1: unexpected EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(RootText(c.doc), c.want) << c.doc;
}

TEST(DecoderTest, ChildrenVisitsDirectChildrenOnly) {
  const std::string doc =
      "<r>text<a x='1'><a x='nested'/></a><!-- c --><b><c/></b>"
      "<p:a x='2'/></r>";
  Decoder d(doc);
  ASSERT_TRUE(d.Root("r"));
  std::vector<std::string> seen;
  auto ok = d.Children([&](const Token& child) -> Result<void> {
    // An element without the attribute records an empty value, hence "b=". The nested a never
    // reaches the visitor, as it is skipped together with its parent.
    seen.push_back(std::string(child.name.qualified) + "=" +
                   std::string(child.AttrValue("x").value_or("")));
    return {};  // leaves the child unread: the decoder skips it
  });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=", "p:a=2"}));
}

TEST(DecoderTest, ChildrenNestAndStopAtTheParentsEnd) {
  const std::string doc =
      "<r><list><i>1</i><skip><i>no</i></skip><i>2</i></list>"
      "<i>outside</i></r>";
  Decoder d(doc);
  ASSERT_TRUE(d.Root("r"));
  std::vector<std::string> items;
  auto ok = d.Children([&](const Token& list) -> Result<void> {
    // Returning without reading is enough to pass over the later i element, whose text "outside"
    // must not be collected.
    if (list.name.local != "list") return {};
    // The inner call notes the depth of list and returns at its end tag, so the outer loop resumes
    // with the next child of r.
    return d.Children([&](const Token& item) -> Result<void> {
      if (item.name.local != "i") return {};
      // Text fills the new element in place; the pointer is needed only during this call, so later
      // growth of the vector does not matter.
      return d.Text(&items.emplace_back());
    });
  });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(items, (std::vector<std::string>{"1", "2"}));
}

TEST(DecoderTest, ErrorsFromVisitorAndFromSkippedParts) {
  {
    Decoder d("<r><a/></r>");
    ASSERT_TRUE(d.Root("r"));
    auto ok = d.Children(
        [](const Token&) -> Result<void> { return Fail("visitor said no"); });
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "visitor said no");
  }
  {
    Decoder d("<r><a>\n<b></c></a></r>");
    ASSERT_TRUE(d.Root("r"));
    auto ok = d.Children([](const Token&) -> Result<void> { return {}; });
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message,
              "XML syntax error on line 2: element <b> closed by </c>");
  }
}

TEST(DecoderTest, DeepNestingIsSkippedWithoutRecursion) {
  // Deep enough that skipping with one stack frame per level could exhaust the stack; the decoder
  // compares depths in a loop instead.
  constexpr int kDepth = 100000;
  std::string doc = "<r>";
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  doc += "<last/></r>";
  Decoder d(doc);
  ASSERT_TRUE(d.Root("r"));
  std::vector<std::string> seen;
  auto ok = d.Children([&](const Token& child) -> Result<void> {
    seen.emplace_back(child.name.local);
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().message;
  // Seeing "last" shows that the skip ended exactly at the outermost closing tag and did not
  // swallow the sibling.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "last"}));
}

}  // namespace
}  // namespace inkbinder::xml
