#include "xml/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkbinder::xml {
namespace {

// One line per token: "start dc:title [opf:role=aut]", "text ...", etc.
std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::kStartElement: {
      std::string s = "start " + std::string(t.name.qualified);
      for (const Attr& a : t.attrs) {
        s += " [" + std::string(a.name.qualified) + "=" + a.value + "]";
      }
      return s;
    }
    case TokenKind::kEndElement:
      return "end " + std::string(t.name.qualified);
    case TokenKind::kCharData:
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

std::vector<std::string> DescribeAll(std::string_view doc) {
  auto tokens = TokenizeAll(doc);
  if (!tokens) return {"error: " + tokens.error().message};
  std::vector<std::string> out;
  for (const Token& t : *tokens) out.push_back(Describe(t));
  return out;
}

std::string ErrorOf(std::string_view doc) {
  auto tokens = TokenizeAll(doc);
  return tokens ? "no error" : tokens.error().message;
}

TEST(TokenizerTest, EveryKindOfToken) {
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
  for (const auto& c : cases) {
    Tokenizer t(c.doc);
    auto token = t.Next();
    ASSERT_TRUE(token) << c.doc << ": " << token.error().message;
    EXPECT_EQ(token->name.prefix, c.prefix) << c.doc;
    EXPECT_EQ(token->name.local, c.local) << c.doc;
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
  for (const auto& c : cases) {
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
  EXPECT_EQ((*tokens)[0].AttrValue("role"), "edt");
  EXPECT_EQ((*tokens)[0].AttrValue("file-as"), std::nullopt);
}

TEST(TokenizerTest, TextLineEnds) {
  EXPECT_EQ(DescribeAll("<a>1\r\n2\r3\n\r\n</a>"),
            (std::vector<std::string>{"start a", "text 1\n2\n3\n\n", "end a"}));
  EXPECT_EQ(DescribeAll("<a><![CDATA[x\r\ny\rz]]></a>"),
            (std::vector<std::string>{"start a", "cdata x\ny\nz", "end a"}));
}

TEST(TokenizerTest, StopsAtTheEndOfTheRoot) {
  const char* docs[] = {
      "<a/>garbage <<< &nbsp; \xff",
      "<a></a><b>",
      "<a></a>\x01",
  };
  for (const char* doc : docs) {
    EXPECT_EQ(DescribeAll(doc), (std::vector<std::string>{"start a", "end a"}))
        << doc;
  }
}

TEST(TokenizerTest, PrologWithoutRootEndsQuietly) {
  EXPECT_EQ(DescribeAll(""), std::vector<std::string>{});
  EXPECT_EQ(DescribeAll(" <!-- c --> "),
            (std::vector<std::string>{"text  ", "comment  c ", "text  "}));
}

TEST(TokenizerTest, DirectiveWithInternalSubset) {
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
  ASSERT_TRUE(t.Next());
  auto first = t.Next();
  ASSERT_FALSE(first);
  auto again = t.Next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, first.error().message);
}

TEST(TokenizerTest, DeepNestingNeedsNoRecursion) {
  constexpr int kDepth = 100000;
  std::string doc;
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  auto tokens = TokenizeAll(doc);
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(tokens->size(), 2u * kDepth);

  EXPECT_EQ(ErrorOf(doc.substr(0, doc.size() - 4)),
            "XML syntax error on line 1: unexpected EOF");
}

TEST(TokenizerTest, MegabyteAttribute) {
  const std::string big(1 << 20, 'x');
  auto tokens = TokenizeAll("<a v=\"" + big + "\"/>");
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ((*tokens)[0].attrs[0].value, big);

  EXPECT_EQ(ErrorOf("<a v=\"" + big),
            "XML syntax error on line 1: unexpected EOF");
}

}  // namespace
}  // namespace inkbinder::xml
