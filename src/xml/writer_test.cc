/*
 * Tests the writer against the tokenizer in two ways. One test pins the exact text for a small
 * document; the other tokenizes, writes and tokenizes again, then compares the two token lists.
 */
#include "xml/writer.h"

#include <gtest/gtest.h>

#include <string>

namespace inkbinder::xml {
namespace {

TEST(WriterTest, WritesEscapedTokens) {
  auto tokens = TokenizeAll(
      "<?xml version='1.0'?><!DOCTYPE p><p:r a='x&amp;&quot;&lt;&#13;' b=\"'\">"
      "1 &lt; 2 &amp;&amp; 3 &gt; 2&#13;<![CDATA[<raw>]]><!--c--><e/></p:r>");
  ASSERT_TRUE(tokens) << tokens.error().message;
  // The text differs from the input in two places: the single quotes around the value of a become
  // double, and <e/> becomes <e></e>.
  EXPECT_EQ(WriteTokens(*tokens),
            "<?xml version='1.0'?><!DOCTYPE p>"
            "<p:r a=\"x&amp;&quot;&lt;&#13;\" b=\"'\">"
            "1 &lt; 2 &amp;&amp; 3 &gt; 2&#13;<![CDATA[<raw>]]><!--c-->"
            "<e></e></p:r>");
}

// What a fuzz target checks on arbitrary input: a document that tokenizes
// writes back out as one that tokenizes to the same tokens.
TEST(WriterTest, RoundTripGivesTheSameTokens) {
  const std::string docs[] = {
      "",
      "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>",
      "<a b='1' c=\"it's\" d=\"&#9;tab\r\nline\">x\r\ny&#13;z</a>",
      "<a>t<![CDATA[c]]>t<![CDATA[]]><!----><?t?><?t  d ?d?></a>",
      "<!DOCTYPE x [<!ENTITY e \"<>\"><!-- c -->]><x>]<y/>]&gt;</x>",
      "<a:b:c x:y='&amp;&lt;&gt;'>ハルコ &#x1F600;</a:b:c>",
      "<r>" + std::string(100, '\n') + "<deep><deeper/></deep></r>tail",
  };
  for (const std::string& doc : docs) {
    auto first = TokenizeAll(doc);
    // An assertion, since the result is dereferenced next and must hold tokens.
    ASSERT_TRUE(first) << doc << ": " << first.error().message;
    const std::string written = WriteTokens(*first);
    auto second = TokenizeAll(written);
    ASSERT_TRUE(second) << written << ": " << second.error().message;
    // Tokens are compared rather than text, because quoting and self-closing tags may legitimately
    // change.
    EXPECT_EQ(*first, *second) << doc << "\nwritten as\n" << written;
  }
}

}  // namespace
}  // namespace inkbinder::xml
