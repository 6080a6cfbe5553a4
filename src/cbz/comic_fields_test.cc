/*
 * Checks the metadata value readings by fixed inputs and their expected results. Most tests walk a
 * local table of cases, calling the function under test once per row. The comparisons are EXPECT
 * checks, so a row that fails does not stop the rows after it, and the input streamed into the
 * message tells which row it was. No state passes between tests, so a new case is just one more
 * row.
 */
#include "cbz/comic_fields.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace inkbinder::cbz {
namespace {

// White space depends on context here: a run of newlines in text without tags becomes one line
// break, while the newline inside the paragraph "First bold line." becomes a space. A '<' that
// opens no complete tag stays as text, as in "1 < 2" and "unclosed <b". Skipped content ends only
// at its own closing name, so "</scriptx>" does not end a script, and an unclosed style runs to
// the end of the text.
TEST(PlainTextTest, MarkupRemovedAndReferencesDecoded) {
  struct Case {
    std::string html;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  A plain\n\n\nsummary  ", "A plain\nsummary"},
      {"Tom &amp; Jerry &lt;3", "Tom & Jerry <3"},
      {"<div><p>First <b>bold</b>\n  line.</p><p>Second&nbsp;one</p></div>",
       "First bold line.\nSecond\u00a0one"},
      {"<P CLASS='x'>Caps</P><BR/>after", "Caps\nafter"},
      {"a<!-- <p>hidden</p> -->b", "ab"},
      // A number that is no character stands for U+FFFD, as in page markup.
      {"&#72;&#x69;&#X21; &#0; &#xD800; &#x110000; &bogus; &",
       "Hi! \uFFFD \uFFFD \uFFFD &bogus; &"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"<p>unclosed <b", "unclosed <b"},
      {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
      {"", ""},
      // Scripts, style sheets and templates hold no text.
      {"<script>alert(1)</script><style>p{}</style>", ""},
      {"a<SCRIPT type='x'>if (a < b) {}</Script >b", "ab"},
      {"<p>a</p><template><p>t</p></template>shown", "a\nshown"},
      {"<script>a</scriptx>b</script>c", "c"},
      {"<script/>after", "after"},
      {"<scripts>x</scripts>", "x"},
      {"text<style>never closed", "text"},
      // Read as the text it is, whatever its first bytes.
      {"\xEF\xBB\xBFword", "\xEF\xBB\xBFword"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainText(c.html), c.want) << c.html;
  }
}

// Scanning to the end of the text from each '<' would take over 2^40 steps, so a quadratic reading
// shows as a run that takes far too long.
TEST(PlainTextTest, ManyOpenersCostLinearTime) {
  // A million '<' without a '>' and a million '&' without a ';': each is
  // looked at a bounded number of times.
  const std::string text =
      "<p>" + std::string(1 << 20, '<') + "x" + std::string(1 << 20, '&');
  const std::string plain = PlainText(text);
  // Only the three characters of "<p>" go: 2^20 + 1 + 2^20 = 2097153 remain.
  EXPECT_EQ(plain.size(), text.size() - 3);
}

TEST(PlainNumberTest, PlainDecimalsOrNothing) {
  struct Case {
    std::string text;
    // An optional keeps the valid result "0", which "00.00" also gives, apart from nothing, which
    // "." gives because it has no digit.
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"1", "1"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {"007", "7"},
      {"0", "0"},
      {"00.00", "0"},
      {".5", "0.5"},
      {"12.", "12"},
      {" 3 ", "3"},
      {"x", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainNumber(c.text), c.want) << c.text;
  }
}

// A bad part also drops those after it: month 13 leaves only 2011, though its day is 01. February
// 29 holds in 2000, divisible by 400, but not in 1900.
TEST(ParseDateTest, EachLengthAndPlaceholders) {
  struct Case {
    std::string text;
    DateParts want;
  };
  const std::vector<Case> cases = {
      {"2011", {2011, 0, 0}},
      {"2011-03", {2011, 3, 0}},
      {"2011-03-04", {2011, 3, 4}},
      {"2011-03-04T10:00:00Z", {2011, 3, 4}},
      {" 1999-12-31 ", {1999, 12, 31}},
      {"0101-01-01", {0, 0, 0}},
      {"0101-01-01T00:00:00+00:00", {0, 0, 0}},
      {"0999", {0, 0, 0}},
      {"2011-13-01", {2011, 0, 0}},
      {"2011-02-29", {2011, 2, 0}},
      {"2012-02-29", {2012, 2, 29}},
      {"1900-02-29", {1900, 2, 0}},
      {"2000-02-29", {2000, 2, 29}},
      {"2011-04-31", {2011, 4, 0}},
      {"20110304", {0, 0, 0}},
      {"2011-3-4", {2011, 0, 0}},
      {"March 2011", {0, 0, 0}},
      {"", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDate(c.text), c.want) << c.text;
  }
}

// For 978408872509 the digits weighted 1, 3, 1, 3 and so on sum to 147, so the check digit is 3.
// An ISBN-10 gets a new check digit when rewritten: 080442957X ends in 3 as an ISBN-13. X counts
// as 10 and is accepted only in last place.
TEST(Isbn13Test, CheckDigitsPrefixesAndForms) {
  struct Case {
    std::string identifier;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"9784088725093", "9784088725093"},
      {"978-4-08-872509-3", "9784088725093"},
      {"urn:isbn:9784088725093", "9784088725093"},
      {"URN:ISBN:978 4 08 872509 3", "9784088725093"},
      {"isbn:9784088725093", "9784088725093"},
      {"9784088725094", ""},  // check digit off by one
      {"9771234567003", ""},  // a valid EAN-13 that is no ISBN
      {"4088725093", "9784088725093"},
      {"4-08-872509-3", "9784088725093"},
      {"0-8044-2957-X", "9780804429573"},
      {"080442957x", "9780804429573"},
      {"4088725094", ""},
      {"X088725093", ""},
      {"978408872509", ""},
      {"97840887250930", ""},
      {"-9784088725093", ""},
      {"urn:uuid:9784088725093", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Isbn13(c.identifier), c.want) << c.identifier;
  }
}

// White space around the URL is accepted, but inside it is not; the scheme's letter case does not
// matter.
TEST(IsWebUrlTest, HttpAndHttpsOnly) {
  EXPECT_TRUE(IsWebUrl("https://example.com/book"));
  EXPECT_TRUE(IsWebUrl(" HTTP://example.com "));
  EXPECT_FALSE(IsWebUrl("https://"));
  EXPECT_FALSE(IsWebUrl("ftp://example.com"));
  EXPECT_FALSE(IsWebUrl("urn:isbn:9784088725093"));
  EXPECT_FALSE(IsWebUrl("https://exa mple.com"));
}

// The whole code must match: "author" starts with "aut" yet gives kNone.
TEST(ComicRoleOfTest, RelatorCodesWithoutCase) {
  struct Case {
    std::string code;
    ComicRole want;
  };
  const std::vector<Case> cases = {
      {"aut", ComicRole::kWriter},      {"AUI", ComicRole::kWriter},
      {"aft", ComicRole::kWriter},      {"aqt", ComicRole::kWriter},
      {"art", ComicRole::kPenciller},   {"Ill", ComicRole::kPenciller},
      {"clr", ComicRole::kColorist},    {"cov", ComicRole::kCoverArtist},
      {"dsr", ComicRole::kCoverArtist}, {"edt", ComicRole::kEditor},
      {"trl", ComicRole::kTranslator},  {" trl\n", ComicRole::kTranslator},
      {"bkp", ComicRole::kNone},        {"trc", ComicRole::kNone},
      {"", ComicRole::kNone},           {"author", ComicRole::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComicRoleOf(c.code), c.want) << c.code;
  }
}

}  // namespace
}  // namespace inkbinder::cbz
