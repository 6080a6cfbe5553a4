#include "html/references.h"

#include <gtest/gtest.h>

#include <string>

namespace inkbinder::html {
namespace {

TEST(ReferencesTest, DecodedAsReadersDecodeThem) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"a&amp;b&lt;&gt;&quot;&apos;&nbsp;", "a&b<>\"'\u00a0"},
      {"&#65;&#x41;&#X41;&#0065;", "AAAA"},
      {"&#x1F600;", "\U0001F600"},
      // A number that is no character stands for U+FFFD.
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;",
       "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Anything else is text as written.
      {"&copy; &#xZZ; &# &; &amp &", "&copy; &#xZZ; &# &; &amp &"},
      {"&&amp;", "&&"},
      {"&am p;", "&am p;"},
      {"&" + std::string(40, 'a') + ";", "&" + std::string(40, 'a') + ";"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeReferences(c.text), c.want) << c.text;
    // A byte at a time, the same.
    ReferenceDecoder decoder;
    std::string out;
    for (char ch : c.text) decoder.Put(ch, &out);
    decoder.Finish(&out);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

}  // namespace
}  // namespace inkbinder::html
