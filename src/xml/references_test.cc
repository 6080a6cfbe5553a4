/*
 * Runs ReadReference over a table of documents and checks the formatting of IllegalCharacter by
 * itself. Each document is read twice, with and without an output string, and must give the same
 * reason and final offset both times. The table covers decoded references, malformed ones,
 * forbidden characters and input that ends early.
 */
#include "xml/references.h"

#include <gtest/gtest.h>

#include <string>

namespace inkbinder::xml {
namespace {

// Each reference read from the start of a document held in memory: what it
// appends, the reason it gives (empty for none) and where it leaves the
// input, the same whether its character is kept or not.
TEST(ReferencesTest, DecodesOrGivesTheReason) {
  const struct {
    std::string doc;
    std::string want;
    std::string reason;
    // One past the ';' once it is consumed, else where reading stopped: "&amp x" leaves offset 4,
    // at the space.
    uint64_t end;
  } cases[] = {
      {"&lt;x", "<", "", 4},
      {"&gt;", ">", "", 4},
      {"&amp;;", "&", "", 5},
      {"&apos;", "'", "", 6},
      {"&quot;", "\"", "", 6},
      {"&#65;", "A", "", 5},
      {"&#x42;", "B", "", 6},
      {"&#xe9;", "\xc3\xa9", "", 6},
      {"&#0000065;", "A", "", 10},
      {"&#13;", "\r", "", 5},
      {"&#x10FFFF;", "\xf4\x8f\xbf\xbf", "", 10},
      {"&nbsp;", "", "invalid character entity &nbsp;", 6},
      {"&amplify;", "", "invalid character entity &amplify;", 9},
      {"&AMP;", "", "invalid character entity &AMP;", 5},
      {"&#X41;", "", "invalid character entity &# (no semicolon)", 2},
      {"&amp x", "", "invalid character entity &amp (no semicolon)", 4},
      {"& b", "", "invalid character entity & (no semicolon)", 1},
      {"&#;", "", "invalid character entity &#;", 3},
      {"&#x;", "", "invalid character entity &#x;", 4},
      {"&#12a;", "", "invalid character entity &#12 (no semicolon)", 4},
      {"&#x110000;", "", "invalid character entity &#x110000;", 10},
      {"&#99999999999;", "", "invalid character entity &#99999999999;", 14},
      {"&#0;", "", "illegal character code U+0000", 4},
      {"&#xD800;", "", "illegal character code U+D800", 8},
      {"&#xFFFE;", "", "illegal character code U+FFFE", 8},
      {"&\xff;", "", "invalid UTF-8", 2},
      {"&amp", "", "unexpected EOF", 4},
      {"&#x4", "", "unexpected EOF", 4},
      {"&", "", "unexpected EOF", 1},
  };
  for (const auto& c : cases) {
    for (bool keep : {true, false}) {
      // Reading moves the position, so each pass needs a new Input.
      Input in(c.doc);
      // Text already present shows that decoding appends, and that an error leaves it unchanged.
      std::string out = "before";
      auto reason = ReadReference(in, keep ? &out : nullptr);
      // A failed read would leave no reason to dereference below, so the test stops here.
      ASSERT_TRUE(reason) << c.doc << ": " << reason.error().message;
      EXPECT_EQ(reason->value_or(""), c.reason) << c.doc;
      EXPECT_EQ(out, keep ? "before" + c.want : "before") << c.doc;
      EXPECT_EQ(in.Offset(), c.end) << c.doc;
    }
  }
}

TEST(ReferencesTest, IllegalCharacterShowsFourHexDigitsAtLeast) {
  EXPECT_EQ(IllegalCharacter(0x1), "illegal character code U+0001");
  EXPECT_EQ(IllegalCharacter(0xFFFF), "illegal character code U+FFFF");
  // Four digits are a minimum width, so a fifth is printed rather than cut.
  EXPECT_EQ(IllegalCharacter(0x1FFFE), "illegal character code U+1FFFE");
}

}  // namespace
}  // namespace inkbinder::xml
