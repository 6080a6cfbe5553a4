/*
 * Runs small documents through the tokenizer and compares what comes out, written as one line of
 * text per token, with lists and messages spelled out by hand. DescribeAll and ErrorOf first call
 * ExpectStreamsAgree, which reads the same document from a file through several buffer sizes, so a
 * case in those tables covers both ways of reading. Tests that call TokenizeAll or build a
 * Tokenizer themselves cover reading from memory unless they also call ExpectStreamsAgree. The
 * random tests use fixed seeds, so a failing document comes up again on the next run. The file
 * helper keeps one path for the whole process, and calls to it must not overlap.
 */
#include "xml/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/fs.h"

namespace inkbinder::xml {
namespace {

// One line per token: "start dc:title [opf:role=aut]", "text ...", etc.
std::string Describe(const Token& t) {
  // Shows the qualified name alone, so a wrong split into prefix and local part goes unnoticed
  // here; NamesSplitAtFirstColon checks that. Without a default label a compiler can warn when a
  // new TokenKind is not handled.
  switch (t.kind) {
    case TokenKind::kStartElement: {
      std::string s = "start " + std::string(t.name.qualified);
      for (const Attr& a : t.attrs) {
        // Values are written without quotes or escapes, so expected strings hold the decoded value
        // as it is, line ends included.
        s += " [" + std::string(a.name.qualified) + "=" + a.value + "]";
      }
      return s;
    }
    case TokenKind::kEndElement:
      return "end " + std::string(t.name.qualified);
    case TokenKind::kCharData:
      // The prefix is the one trace of the cdata flag in the output; without it "<![CDATA[x]]>"
      // and "x" would look the same.
      return (t.cdata ? "cdata " : "text ") + t.data;
    case TokenKind::kComment:
      return "comment " + t.data;
    case TokenKind::kProcInst:
      return "pi " + std::string(t.name.qualified) + " " + t.data;
    case TokenKind::kDirective:
      return "directive " + t.data;
    case TokenKind::kEnd:
      return "end of input";
  }
  return "?";
}

// Every token described as it comes (its names are valid until the next),
// then "error: MESSAGE" if reading fails.
std::vector<std::string> Stream(Tokenizer& tokenizer) {
  std::vector<std::string> out;
  for (;;) {
    // The token has to be turned into text before the next call, because names read from a file
    // point into storage that Next() reuses.
    auto token = tokenizer.Next();
    if (!token) {
      // Stops at the first error: a failed tokenizer returns that error from then on, so going on
      // would loop without end.
      out.push_back("error: " + token.error().message);
      return out;
    }
    // The final token leaves no line, so a document without tokens gives an empty list.
    if (token->kind == TokenKind::kEnd) return out;
    out.push_back(Describe(*token));
  }
}

// Buffer sizes documents are also read through from a file: with the small
// ones, every token, name, reference and line end straddles a boundary
// somewhere.
constexpr size_t kBufferSizes[] = {1, 2, 3, 4, 7, 16, 64};

// Checks that `doc` read from a file through each buffer size gives the same
// tokens and error as held in memory; `keep` applies to every read.
void ExpectStreamsAgree(std::string_view doc, const Keep& keep = {}) {
  // The directory is made on the first call and the one file in it is written anew by each call.
  static const std::string path = testing::MakeTempDir() + "/doc.xml";
  testing::WriteFileOrDie(path, std::string(doc));
  Tokenizer memory(doc);
  memory.set_keep(keep);
  // The expected list is what the tokenizer itself yields from memory, so this proves agreement
  // and not correctness. Callers that care about the result compare it with a written expectation
  // as well.
  const std::vector<std::string> want = Stream(memory);
  for (size_t size : kBufferSizes) {
    Tokenizer file(Input::Open(path, size).value());
    // Set before the first Next(), since it applies from the following call on; both readers must
    // have the same setting or their stored data would differ.
    file.set_keep(keep);
    EXPECT_EQ(Stream(file), want) << "buffer " << size << ": " << doc;
  }
}

// On failure the list holds the error alone, without the tokens that came before it, unlike the
// one Stream() returns. The names in the tokens point into `doc`, which the caller's string keeps
// alive until they are described.
std::vector<std::string> DescribeAll(std::string_view doc) {
  ExpectStreamsAgree(doc);
  auto tokens = TokenizeAll(doc);
  if (!tokens) return {"error: " + tokens.error().message};
  std::vector<std::string> out;
  for (const Token& t : *tokens) out.push_back(Describe(t));
  return out;
}

// Returns "no error" on success, so that one table can hold both accepted and refused documents.
std::string ErrorOf(std::string_view doc) {
  ExpectStreamsAgree(doc);
  auto tokens = TokenizeAll(doc);
  return tokens ? "no error" : tokens.error().message;
}

TEST(TokenizerTest, EveryKindOfToken) {
  // Covers at once what is easily lost: the newline after the declaration is a text token of its
  // own, the two spaces after the target "pi" are dropped from its data, "&amp;" is decoded in
  // text but left alone in CDATA, and the self-closing item yields a start and an end.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"x.dtd\">"
      "<!-- note -->"
      "<opf:package xmlns:opf=\"u\" opf:version='3.0'>"
      "<dc:title>A &amp; B</dc:title>"
      "<?pi  some data?>"
      "<![CDATA[<raw>&amp;]]>"
      "<item href=\"a.jpg\"/>"
      "</opf:package>";
  EXPECT_EQ(DescribeAll(doc),
            (std::vector<std::string>{
                "pi xml version=\"1.0\" encoding=\"UTF-8\"",
                "text \n",
                "directive DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                "\"x.dtd\"",
                "comment  note ",
                "start opf:package [xmlns:opf=u] [opf:version=3.0]",
                "start dc:title",
                "text A & B",
                "end dc:title",
                "pi pi some data",
                "cdata <raw>&amp;",
                "start item [href=a.jpg]",
                "end item",
                "end opf:package",
            }));
}

TEST(TokenizerTest, NamesSplitAtFirstColon) {
  const struct {
    const char* doc;
    const char* prefix;
    const char* local;
  } cases[] = {
      {"<dc:title/>", "dc", "title"},
      {"<title/>", "", "title"},
      {"<a:b:c/>", "a", "b:c"},
      {"<:x/>", "", ":x"},
      {"<x:/>", "", "x:"},
      {"<ハルコ:名前/>", "ハルコ", "名前"},
  };
  // The middle cases pin the edges of the split: "a:b:c" keeps its second colon in the local part,
  // and ":x" and "x:" have no prefix because one side of the colon is empty.
  for (const auto& c : cases) {
    Tokenizer t(c.doc);
    auto token = t.Next();
    ASSERT_TRUE(token) << c.doc << ": " << token.error().message;
    EXPECT_EQ(token->name.prefix, c.prefix) << c.doc;
    EXPECT_EQ(token->name.local, c.local) << c.doc;
    // Cuts the "<" and the "/>" off the document: "<dc:title/>" has 11 bytes, and 8 of them from
    // offset 1 are "dc:title".
    EXPECT_EQ(
        token->name.qualified,
        std::string_view(c.doc).substr(1, std::string_view(c.doc).size() - 3));
  }
}

TEST(TokenizerTest, AttributeValues) {
  const struct {
    const char* attr;
    const char* want;
  } cases[] = {
      {"a=\"x &lt;&gt;&amp;&apos;&quot; y\"", "x <>&'\" y"},
      {"a='say \"hi\"'", "say \"hi\""},
      {"a=\"&#65;&#x42;&#x6a;&#xE9;\"", "ABjé"},
      {"a=\"1\r\n2\r3\n4\"", "1\n2\n3\n4"},
      {"a=\"tab\there\"", "tab\there"},
      {"a=\"&#13;\"", "\r"},
      {"a = \"spaced\"", "spaced"},
      {"a=\"]]>\"", "]]>"},
      {"a=\"\"", ""},
  };
  // Line ends are normalised where they are written literally, so "\r\n" and "\r" become "\n",
  // while "&#13;" yields a real "\r". A tab stays a tab, and "]]>" is allowed here although it is
  // an error in character data.
  for (const auto& c : cases) {
    // The document is a temporary string that is gone after this statement, and the tokens' names
    // point into it. Only the values, which are strings of their own, may be read below.
    auto tokens = TokenizeAll("<e " + std::string(c.attr) + "/>");
    ASSERT_TRUE(tokens) << c.attr << ": " << tokens.error().message;
    ASSERT_EQ((*tokens)[0].attrs.size(), 1u) << c.attr;
    EXPECT_EQ((*tokens)[0].attrs[0].value, c.want) << c.attr;
  }
}

TEST(TokenizerTest, AttrValueTakesTheLastWithThatLocalName) {
  auto tokens =
      TokenizeAll("<c opf:role=\"aut\" role=\"ill\" x:role=\"edt\"/>");
  ASSERT_TRUE(tokens);
  // All three attributes have the local name "role"; the prefix plays no part and the last one
  // written, "edt", is returned.
  EXPECT_EQ((*tokens)[0].AttrValue("role"), "edt");
  EXPECT_EQ((*tokens)[0].AttrValue("file-as"), std::nullopt);
}

TEST(TokenizerTest, TextLineEnds) {
  // CR LF and a lone CR both become one newline, so the CR LF pair after "3\n" adds one more and
  // not two.
  EXPECT_EQ(DescribeAll("<a>1\r\n2\r3\n\r\n</a>"),
            (std::vector<std::string>{"start a", "text 1\n2\n3\n\n", "end a"}));
  // CDATA is literal as far as markup and entities go, but its line ends are normalised all the
  // same.
  EXPECT_EQ(DescribeAll("<a><![CDATA[x\r\ny\rz]]></a>"),
            (std::vector<std::string>{"start a", "cdata x\ny\nz", "end a"}));
}

TEST(TokenizerTest, StopsAtTheEndOfTheRoot) {
  const char* docs[] = {
      "<a/>garbage <<< &nbsp; \xff",
      "<a></a><b>",
      "<a></a>\x01",
  };
  // These tails hold an undefined entity, a byte that is not UTF-8, an element left open and a
  // control character. Inside the root they would fail; behind its end tag they are not read.
  for (const char* doc : docs) {
    EXPECT_EQ(DescribeAll(doc), (std::vector<std::string>{"start a", "end a"}))
        << doc;
  }
}

TEST(TokenizerTest, PrologWithoutRootEndsQuietly) {
  // Input that ends before any element is no error, whereas input that ends inside an open element
  // is. Blanks outside the root still come as text tokens.
  EXPECT_EQ(DescribeAll(""), std::vector<std::string>{});
  EXPECT_EQ(DescribeAll(" <!-- c --> "),
            (std::vector<std::string>{"text  ", "comment  c ", "text  "}));
}

TEST(TokenizerTest, DirectiveWithInternalSubset) {
  // The ">" in the quoted 'a>b', the one ending the nested ENTITY and the one inside the comment
  // must not end the directive. The comment leaves a single space behind, seen before the "]".
  EXPECT_EQ(
      DescribeAll("<!DOCTYPE r [<!ENTITY e 'a>b'><!-- x > y -->]><r/>"),
      (std::vector<std::string>{"directive DOCTYPE r [<!ENTITY e 'a>b'> ]",
                                "start r", "end r"}));
}

TEST(TokenizerTest, XmlDeclaration) {
  const struct {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<?xml version=\"1.1\"?><a/>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"<?xml version='2.0' encoding='utf-8'?><a/>",
       "xml: unsupported version \"2.0\"; only version 1.0 is supported"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "xml: encoding \"ISO-8859-1\" declared but no character-set converter "
       "is available"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>",
       "xml: encoding \"windows-1252\" declared but no character-set "
       "converter is available"},
      // Written any other way, the pseudo-attributes are not looked at.
      {"<?xml version = \"1.1\"?><a/>", "no error"},
      {"<?xml version=1.1 encoding= \"latin1\"?><a/>", "no error"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "no error"},
      {"<?xml version=\"1.0\" encoding=\"uTf-8\"?><a/>", "no error"},
      {"<?xml version=\"1.0\"?><a/>", "no error"},
      {"<a><?xml version=\"1.1\"?></a>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
  };
  // The declaration's messages carry no line number, unlike the syntax errors. The last case shows
  // that the target "xml" is checked inside an element as well, not just at the start of the
  // document.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.doc), c.want) << c.doc;
}

TEST(TokenizerTest, SyntaxErrors) {
  const struct {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<a>&nbsp;</a>", "line 1: invalid character entity &nbsp;"},
      {"<a>\n\n&#X41;</a>",
       "line 3: invalid character entity &# (no semicolon)"},
      {"<a>&amp </a>", "line 1: invalid character entity &amp (no semicolon)"},
      {"<a>& b</a>", "line 1: invalid character entity & (no semicolon)"},
      {"<a>&#;</a>", "line 1: invalid character entity &#;"},
      {"<a>&#x110000;</a>", "line 1: invalid character entity &#x110000;"},
      {"<a b='&foo;'/>", "line 1: invalid character entity &foo;"},
      {"<a>\n\xff</a>", "line 2: invalid UTF-8"},
      {"<a>\xed\xa0\x80</a>", "line 1: invalid UTF-8"},  // a surrogate
      {"<a>\xc0\xaf</a>", "line 1: invalid UTF-8"},      // overlong "/"
      {"<a b=\"\xe9\"/>", "line 1: invalid UTF-8"},
      {"<a\xff/>", "line 1: invalid UTF-8"},
      {"<a><!-- \xfe --></a>", "line 1: invalid UTF-8"},
      {"<a>\x01</a>", "line 1: illegal character code U+0001"},
      {"<a>&#0;</a>", "line 1: illegal character code U+0000"},
      {"<a>&#xD800;</a>", "line 1: illegal character code U+D800"},
      {"<a>\xef\xbf\xbe</a>", "line 1: illegal character code U+FFFE"},
      {"<a>\n&#xFFFF;</a>", "line 2: illegal character code U+FFFF"},
      {"<a b=\"\x0c\"/>", "line 1: illegal character code U+000C"},
      {"<a><![CDATA[\x1f]]></a>", "line 1: illegal character code U+001F"},
      {"<a>\n<b>\n", "line 3: unexpected EOF"},
      {"<a", "line 1: unexpected EOF"},
      {"<", "line 1: unexpected EOF"},
      {"<a b=\"x", "line 1: unexpected EOF"},
      {"<!-- open\n", "line 2: unexpected EOF"},
      {"<a>&amp", "line 1: unexpected EOF"},
      {"<a>&#x4", "line 1: unexpected EOF"},
      {"<a><![CDATA[x</a>", "line 1: unexpected EOF"},
      {"<a><![CDA", "line 1: unexpected EOF"},
      {"<!DOCTYPE a [", "line 1: unexpected EOF"},
      {"<?pi data", "line 1: unexpected EOF"},
      {"<a></b>", "line 1: element <a> closed by </b>"},
      {"<dc:a></a>", "line 1: element <dc:a> closed by </a>"},
      {"\n</a>", "line 2: unexpected end element </a>"},
      {"<a b></a>", "line 1: attribute name without = in element"},
      {"<a b=c></a>", "line 1: unquoted or missing attribute value in element"},
      {"<a b=\"<\"></a>", "line 1: unescaped < inside quoted string"},
      {"<a =\"x\"></a>", "line 1: expected attribute name in element"},
      {"<a/ >", "line 1: expected /> in element"},
      {"< a/>", "line 1: expected element name after <"},
      {"<a></ a>", "line 1: expected element name after </"},
      {"<a></a b>", "line 1: invalid characters between </a and >"},
      {"<1a/>", "line 1: invalid XML name: 1a"},
      {"<? x?>", "line 1: expected target name after <?"},
      {"<a>]]></a>", "line 1: unescaped ]]> not in CDATA section"},
      {"<a><!-- a -- b --></a>",
       "line 1: invalid sequence \"--\" not allowed in comments"},
      {"<a><!-x--></a>", "line 1: invalid sequence <!- not part of <!--"},
      {"<a><![CDAT[x]]></a>", "line 1: invalid <![ sequence"},
      // Line ends as a reader sees them: CR LF and a lone CR count once.
      {"<a>\r\n\r&nbsp;</a>", "line 3: invalid character entity &nbsp;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.doc), "XML syntax error on " + std::string(c.want))
        << c.doc;
  }
}

TEST(TokenizerTest, ErrorsStick) {
  Tokenizer t("<a>&bad;</a>");
  // The start tag before the bad reference still comes through; the error belongs to the second
  // call.
  ASSERT_TRUE(t.Next());
  auto first = t.Next();
  ASSERT_FALSE(first);
  // A tokenizer that carried on behind the reference would return the end tag "</a>" here instead
  // of the same error.
  auto again = t.Next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, first.error().message);
}

TEST(TokenizerTest, DeepNestingNeedsNoRecursion) {
  // Deep enough that a tokenizer calling itself for each level would be likely to run out of
  // stack.
  constexpr int kDepth = 100000;
  std::string doc;
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  auto tokens = TokenizeAll(doc);
  ASSERT_TRUE(tokens) << tokens.error().message;
  // One start and one end token per element, 200000 in all.
  EXPECT_EQ(tokens->size(), 2u * kDepth);

  // Dropping the last four bytes removes one "</a>" and leaves the root open, which has to be
  // noticed after 99999 matching end tags.
  EXPECT_EQ(ErrorOf(doc.substr(0, doc.size() - 4)),
            "XML syntax error on line 1: unexpected EOF");
}

// The open elements are kept packed, names and run counts as numbers of one
// or more bytes: every end tag is still matched against the right name.
TEST(TokenizerTest, NestedNamesOfEveryLengthAndRunMatchTheirEndTags) {
  struct Level {
    std::string name;
    int run;  // elements of that name nested in each other
  };
  // The sizes sit around the points where a base-128 number grows by a byte: 127 fits in one and
  // 128 needs two, while 16400 is above 16383 and needs three. This is tried for name lengths and
  // for run counts. The name "a" comes back at several levels with others between, so those runs
  // must stay separate entries.
  const std::vector<Level> levels = {
      {"a", 1},     {std::string(127, 'b'), 127}, {std::string(128, 'c'), 128},
      {"a", 300},   {std::string(4000, 'd'), 2},  {"a", 1},
      {"e", 16400},
  };
  std::string open, close;
  for (const Level& level : levels) {
    for (int i = 0; i < level.run; ++i) {
      open += "<" + level.name + ">";
      // Inserted at the front, so the end tags come out in the reverse order of the start tags.
      close.insert(0, "</" + level.name + ">");
    }
  }
  auto tokens = TokenizeAll(open + close);
  ASSERT_TRUE(tokens) << tokens.error().message.substr(0, 200);

  // Closing with a wrong name at each boundary names the element open there.
  std::string closed = open;
  // Goes from the innermost level outwards. At each step `closed` holds all the start tags and the
  // end tags of the deeper levels: after the 16400 "</e>" the next wrong end tag must name "a",
  // then the 4000-byte name, and so on. That name is short enough to be quoted whole, below the 4
  // KiB limit.
  for (size_t i = levels.size(); i-- > 0;) {
    const Level& level = levels[i];
    EXPECT_EQ(ErrorOf(closed + "</x>"),
              "XML syntax error on line 1: element <" + level.name +
                  "> closed by </x>")
        << "level " << i;
    // Closes this level's whole run, so that the next round tests the entry just outside it.
    for (int j = 0; j < level.run; ++j) closed += "</" + level.name + ">";
  }
}

TEST(TokenizerTest, MegabyteAttribute) {
  const std::string big(1 << 20, 'x');
  auto tokens = TokenizeAll("<a v=\"" + big + "\"/>");
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ((*tokens)[0].attrs[0].value, big);

  // Without the closing quote the value runs to the end of the input. ErrorOf also reads it from a
  // file, down to one byte at a time.
  EXPECT_EQ(ErrorOf("<a v=\"" + big),
            "XML syntax error on line 1: unexpected EOF");
}

// Text the document quotes in an error: the message shows it whole up to
// 4 KiB, else cut there and marked with its length, however the document
// is read and whatever is kept of it.
TEST(TokenizerTest, QuotedTextIsCutAfterFourKiB) {
  using Text = std::string (*)(size_t n);  // the quoted text, n bytes long
  using Doc = std::string (*)(const std::string& text);
  using Message =
      std::string (*)(const std::string& shown, const std::string& mark);
  // Each case has three functions: `text` makes the part to be quoted, exactly n bytes long with
  // its "&" or "1" included, `doc` puts it into a document, and `message` builds the expected
  // error from the part shown and the mark for the cut.
  const struct {
    const char* what;
    Text text;
    Doc doc;
    Message message;
    size_t others = 0;  // bytes quoted besides the text
  } cases[] = {
      {"entity without semicolon",
       [](size_t n) { return "&" + std::string(n - 1, 'e'); },
       [](const std::string& t) { return "<a>\n" + t + " </a>"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 2: invalid character entity " +
                shown + mark + " (no semicolon)";
       }},
      {"entity", [](size_t n) { return "&" + std::string(n - 2, 'e') + ";"; },
       [](const std::string& t) { return "<a b='x\n" + t + "'/>"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 2: invalid character entity " +
                shown + mark;
       }},
      {"numeric reference",
       [](size_t n) { return "&#" + std::string(n - 2, '0'); },
       [](const std::string& t) { return "<a>" + t + "x;</a>"; },
       [](const std::string& shown, const std::string& mark) {
         // The "x" after the zeros is not a decimal digit, so the reference ends before it and the
         // "x;" is not quoted.
         return "XML syntax error on line 1: invalid character entity " +
                shown + mark + " (no semicolon)";
       }},
      {"element name", [](size_t n) { return "1" + std::string(n - 1, 'n'); },
       [](const std::string& t) { return "\n<" + t + "/>"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 2: invalid XML name: " + shown + mark;
       }},
      {"attribute name", [](size_t n) { return "-" + std::string(n - 1, 'n'); },
       [](const std::string& t) { return "<a " + t + "='v'/>"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 1: invalid XML name: " + shown + mark;
       }},
      {"end tag closing another element",
       [](size_t n) { return std::string(n, 'b'); },
       [](const std::string& t) { return "<a></" + t + ">"; },
       [](const std::string& shown, const std::string& mark) {
         // The mark stands inside the angle brackets, right behind the shortened name.
         return "XML syntax error on line 1: element <a> closed by </" + shown +
                mark + ">";
       },
       1},
      {"element closed by another end tag",
       [](size_t n) { return std::string(n, 'a'); },
       [](const std::string& t) { return "<" + t + ">\n</b>"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 2: element <" + shown + mark +
                "> closed by </b>";
       },
       1},
      {"end tag without element", [](size_t n) { return std::string(n, 'b'); },
       [](const std::string& t) { return "</" + t + ">"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 1: unexpected end element </" +
                shown + mark + ">";
       }},
      {"end tag with more", [](size_t n) { return std::string(n, 'a'); },
       [](const std::string& t) { return "<" + t + "></" + t + " x>"; },
       [](const std::string& shown, const std::string& mark) {
         return "XML syntax error on line 1: invalid characters between </" +
                shown + mark + " and >";
       }},
      {"version", [](size_t n) { return "1." + std::string(n - 2, '1'); },
       [](const std::string& t) { return "<?xml version=\"" + t + "\"?><a/>"; },
       [](const std::string& shown, const std::string& mark) {
         // For the declaration's values the mark comes after the closing quote and not inside it.
         return "xml: unsupported version \"" + shown + "\"" + mark +
                "; only version 1.0 is supported";
       }},
      {"encoding", [](size_t n) { return std::string(n, 'x'); },
       [](const std::string& t) {
         // The version has to be 1.0, because a wrong version is reported before the encoding is
         // looked at.
         return "<?xml version='1.0' encoding='" + t + "'?><a/>";
       },
       [](const std::string& shown, const std::string& mark) {
         return "xml: encoding \"" + shown + "\"" + mark +
                " declared but no character-set converter is available";
       }},
  };
  for (const auto& c : cases) {
    // The first length just fits the limit, the second is one byte over it, and the third is far
    // beyond.
    for (size_t n : {size_t{4096}, size_t{4097}, size_t{20000}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " bytes");
      const std::string text = c.text(n);
      ASSERT_EQ(text.size(), n);
      // All the quoted texts of a message share 4096 bytes. Where the other name is "a" or "b" it
      // takes one of them, so 4095 are left and the text of 4096 bytes is already cut.
      const size_t limit = 4096 - c.others;
      const std::string want =
          n <= limit ? c.message(text, "")
                     : c.message(text.substr(0, limit),
                                 "\u2026 (" + std::to_string(n) + " bytes)");
      const std::string doc = c.doc(text);
      EXPECT_EQ(ErrorOf(doc), want);
      ExpectStreamsAgree(doc, {.everything = false});
      Tokenizer skipping(doc);
      skipping.set_keep({.everything = false});
      // With nothing stored, the tokens before the error may look different, so just the last line
      // is compared. The text has to be quoted even though it is not being kept.
      EXPECT_EQ(Stream(skipping).back(), "error: " + want);
    }
  }

  // Two long texts share the 4 KiB; a character is not split.
  const std::string a(3000, 'a'), b(3000, 'b');
  // Together the names have 6000 bytes, more than the 4096 allowed, and each gets half of that,
  // 2048.
  EXPECT_EQ(ErrorOf("<" + a + "></" + b + ">"),
            "XML syntax error on line 1: element <" + a.substr(0, 2048) +
                "\u2026 (3000 bytes)> closed by </" + b.substr(0, 2048) +
                "\u2026 (3000 bytes)>");
  std::string accents;
  while (accents.size() < 5000) accents += "\xc3\xa9";
  // The "&" takes one byte and leaves 4095, an odd number, while each accented letter needs two.
  // The cut therefore falls after 4094 bytes of letters. The stated length is 5001, the "&" plus
  // 5000.
  EXPECT_EQ(ErrorOf("<a>&" + accents + " </a>"),
            "XML syntax error on line 1: invalid character entity &" +
                accents.substr(0, 4094) + "\u2026 (5001 bytes) (no semicolon)");
}

// Documents built at random from the pieces that matter, read from files
// through every buffer size: the same tokens and errors, line numbers
// included, as held in memory.
TEST(TokenizerTest, StreamsAgreeWithMemoryOnRandomDocuments) {
  // Many pieces are halves of a construct, such as "<!--" without its end or the first two bytes
  // of a three-byte character, so the documents break off or go wrong in many places. No result is
  // written down for them; the two ways of reading must simply agree.
  const std::string pieces[] = {"<a>",
                                "</a>",
                                "<b x='1' y=\"&amp;\">",
                                "</b>",
                                "<c/>",
                                "<?pi d?>",
                                "<?xml version=\"1.0\"?>",
                                "<!--",
                                "-->",
                                "--",
                                "-",
                                "<![CDATA[",
                                "]]>",
                                "]",
                                "<!DOCTYPE r [<!-- c -->]>",
                                "&lt;",
                                "&#x41;",
                                "&#065;",
                                "&",
                                "&#",
                                ";",
                                "\r",
                                "\n",
                                "\r\n",
                                "\"",
                                "'",
                                "=",
                                " ",
                                "t",
                                "\xc3\xa9",
                                "\xe2\x82",
                                "\xff",
                                "<",
                                ">",
                                "/",
                                "?"};
  // The C++ standard fixes the numbers this generator gives for a seed, and taking remainders
  // avoids the distributions, whose results differ between libraries.
  std::mt19937 rng(2024);
  for (int round = 0; round < 800; ++round) {
    std::string doc;
    const int len = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) doc += pieces[rng() % std::size(pieces)];
    ExpectStreamsAgree(doc);
    // The second pass keeps just the text directly inside the root and no attributes, which
    // exercises the checking of content that is not stored.
    ExpectStreamsAgree(doc, Keep{.everything = false, .text_depth = 1});
    // One failing document is enough to look into; further rounds would bury it in output.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(TokenizerTest, LongRunsStraddleTheBuffer) {
  // Far longer than the largest buffer of 64 bytes, so a run has to be carried across many
  // refills.
  const std::string run(100000, 'x');
  const std::string lines(1000, '\n');
  // The runs stand in names, values, text, references, comments and CDATA. The thousand newlines
  // placed before several of the errors make a miscounted line show up in the message. "]]]>" ends
  // CDATA whose last character is itself a "]".
  const std::string docs[] = {
      "<" + run + " " + run + "='" + run + "'>" + run + "</" + run + ">",
      "<a>" + lines + "&" + run + ";</a>",
      "<a>" + lines + "&#" + std::string(100000, '0') + "65</a>",
      "<a>&#" + std::string(100000, '0') + "65;" + lines + "<!--" + run + "--" +
          run + "--></a>",
      "<!DOCTYPE a [<!--" + lines + run + "\xff" + run + "-->]><a/>",
      "<!DOCTYPE a [<!--" + lines + run + "\xff" + run + "]><a/>",
      "<?xml version='" + run + "'?><a/>",
      "<a><![CDATA[" + run + "\r\n" + run + "]]]>" + lines + "</b>",
      "<" + run + "><" + run + "/><" + run + "><b/></" + run + "></" + run +
          ">",
  };
  // The filter accepts whatever it is asked about, but the long attribute name in the first
  // document exceeds the length up to which it is asked.
  const Keep skipping = {
      .everything = false,
      .text_depth = 1,
      .attrs = [](std::string_view, std::string_view) { return true; }};
  for (const std::string& doc : docs) {
    ExpectStreamsAgree(doc);
    ExpectStreamsAgree(doc, skipping);
  }
}

// What a decoder leaves out is not stored, yet checked all the same.
TEST(TokenizerTest, KeepStoresOnlyWhatIsAsked) {
  Tokenizer t(
      "<?pi data?><!DOCTYPE d><r a='1' b='2'><!-- c -->top"
      "<i a='x' a='y' b='z'>inner<![CDATA[cd]]></i></r>");
  // The element r is at depth 1 and i at depth 2, so "top" comes without data while "inner" and
  // "cd" are kept. The filter drops b, and of the two attributes named a the later value, y, is
  // the one that remains.
  t.set_keep({.everything = false,
              .text_depth = 2,
              .attrs = [](std::string_view element, std::string_view attr) {
                return element == "i" && attr == "a";
              }});
  EXPECT_EQ(Stream(t),
            (std::vector<std::string>{
                "pi pi ", "directive ", "start r", "comment ", "text ",
                "start i [a=y]", "text inner", "cdata cd", "end i", "end r"}));

  // Each error lies in something that is not stored: a comment, an attribute value, text, CDATA,
  // the declaration's data, or a comment within a directive.
  const char* errors[] = {
      "<r><!-- \xff --></r>",
      "<r><x a='&bad;'/></r>",
      "<r>&#0;</r>",
      "<r>\n<![CDATA[\x01]]></r>",
      "<?xml version='1.1'?><r/>",
      "<!DOCTYPE [<!-- \xff -->]><r/>",
  };
  for (const char* doc : errors) {
    Tokenizer all(doc);
    Tokenizer none(doc);
    none.set_keep({.everything = false});
    // The tokens before the error differ in their data between the two, so only the final error
    // line can be compared.
    EXPECT_EQ(Stream(none).back(), Stream(all).back()) << doc;
    ExpectStreamsAgree(doc, {.everything = false});
  }
}

// Names longer than 4 KiB are not stored to be skipped: an attribute with
// such a name is never offered to the filter, a processing instruction
// comes without such a target. Kept whole, they come whole.
TEST(TokenizerTest, KeepSkipsLongNames) {
  // One name at the limit and one a byte over it. The limit counts the whole name with its prefix:
  // "x:" and 4096 bytes make 4098, so that attribute is skipped although its local part alone
  // would fit.
  const std::string n4096(4096, 'n'), n4097(4097, 'n');
  const std::string doc = "<?" + n4096 + "?><?" + n4097 + "?><r " + n4096 +
                          "='1' " + n4097 + "='2' x:" + n4096 + "='3'/>";
  // Accepts any attribute, so one that is missing from the result was dropped for the length of
  // its name.
  const Keep all = {
      .everything = false,
      .attrs = [](std::string_view, std::string_view) { return true; }};
  Tokenizer t(doc);
  t.set_keep(all);
  // The second instruction still yields a token, with an empty target; that is why "pi" is
  // followed by two spaces.
  EXPECT_EQ(Stream(t),
            (std::vector<std::string>{"pi " + n4096 + " ", "pi  ",
                                      "start r [" + n4096 + "=1]", "end r"}));
  ExpectStreamsAgree(doc, all);
  EXPECT_EQ(DescribeAll(doc),
            (std::vector<std::string>{"pi " + n4096 + " ", "pi " + n4097 + " ",
                                      "start r [" + n4096 + "=1] [" + n4097 +
                                          "=2] [x:" + n4096 + "=3]",
                                      "end r"}));
}

// The pseudo-attributes of an XML declaration as first written: a plain
// search of the whole text, the model the tokenizer's byte-by-byte
// matcher must agree with.
std::string_view ModelPseudoAttr(std::string_view content,
                                 std::string_view name) {
  // The "=" is part of the key, so "version =" with a space is not found. The key may also be the
  // tail of a longer word, as in "vversion=", which the piece "v" below can produce.
  std::string key = std::string(name) + "=";
  size_t from = 0;
  for (;;) {
    size_t k = content.find(key, from);
    // A key at the very end has no character after it; returning here also keeps the read of
    // content[start] in range.
    if (k == std::string_view::npos || k + key.size() >= content.size()) {
      return {};
    }
    size_t start = k + key.size();
    char q = content[start];
    if (q == '"' || q == '\'') {
      // The value ends at the same kind of quote that opened it. If that never comes, the search
      // gives up instead of trying a later key. An empty value and a missing one both come back as
      // an empty view, and the test treats them alike.
      size_t end = content.find(q, start + 1);
      if (end == std::string_view::npos) return {};
      return content.substr(start + 1, end - start - 1);
    }
    // Without a quote after the key the search goes on right behind the "=". In
    // version=version="1.1" the first key is followed by "v", the second is found at offset 8, and
    // the value is 1.1.
    from = start;
  }
}

TEST(TokenizerTest, XmlDeclarationAgreesWithTheModel) {
  const std::string pieces[] = {"version=", "encoding=", "version", "=",
                                "\"",       "'",         "1.0",     "1.1",
                                "utf-8",    "UTF-16",    " ",       "v"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string content;
    const int len = static_cast<int>(rng() % 10);
    for (int i = 0; i < len; ++i) content += pieces[rng() % std::size(pieces)];
    // The tokenizer drops the spaces between the target and its data, so the model does too. If
    // there are only spaces, or nothing, the search returns npos, and taking the smaller number
    // gives an empty view.
    const std::string_view trimmed = std::string_view(content).substr(
        std::min(content.find_first_not_of(' '), content.size()));
    const std::string_view version = ModelPseudoAttr(trimmed, "version");
    const std::string_view encoding = ModelPseudoAttr(trimmed, "encoding");
    // Messages put a backslash before a double quote or a backslash in the value. A value in
    // single quotes can hold a double quote, as in version='"'.
    const auto quoted = [](std::string_view value) {
      std::string out = "\"";
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    };
    std::string want = "no error";
    // The version comes first: when both values are wrong, only its error is expected. The
    // encoding can be compared exactly because "utf-8" appears among the pieces in lower case
    // alone.
    if (!version.empty() && version != "1.0") {
      want = "xml: unsupported version " + quoted(version) +
             "; only version 1.0 is supported";
    } else if (!encoding.empty() && encoding != "utf-8") {
      want = "xml: encoding " + quoted(encoding) +
             " declared but no character-set converter is available";
    }
    auto tokens = TokenizeAll("<?xml " + content + "?><a/>");
    // None of the pieces contains "?" or ">", so the content cannot end the declaration early, and
    // this error is the one thing that can go wrong in the document.
    ASSERT_EQ(tokens ? "no error" : tokens.error().message, want) << content;
  }
}

}  // namespace
}  // namespace inkbinder::xml
