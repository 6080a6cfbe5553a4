/*
 * Feeds arbitrary bytes to the XML tokenizer and to the container and package decoders, and
 * returns the first disagreement found, or an empty string. Errors are a normal outcome, but their
 * text must have a known form. Results taken from memory are the reference: reading through small
 * file buffers must repeat them, and so must a document written anew from the tokens. Records are
 * compared as dumps and tokens mostly as descriptions, so what these strings leave out is not
 * compared there.
 */
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "cbz/metadata.h"
#include "epub/container.h"
#include "epub/package.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"
#include "xml/tokenizer.h"
#include "xml/writer.h"

namespace inkbinder::testing {
namespace {

using fuzz::CheckErrorText;
using fuzz::kBufferSizes;
using fuzz::MemoryFile;
using fuzz::Quoted;

std::string DescribeToken(const xml::Token& t) {
  std::string out = "kind " + std::to_string(static_cast<int>(t.kind)) +
                    " name " + Quoted(t.name.qualified) + " data " +
                    Quoted(t.data) + (t.cdata ? " cdata" : "");
  for (const xml::Attr& a : t.attrs) {
    out += " " + Quoted(a.name.qualified) + "=" + Quoted(a.value);
  }
  return out;
}

// Length-prefixed fields, so that different records never dump the same.
void Field(std::string* out, std::string_view s) {
  *out += std::to_string(s.size()) + ":" + std::string(s) + ";";
}

// A dump of a record starts with a digit, the length of its first field, so it can't be mistaken
// for the dump of an error. Error messages are compared along with everything else.
std::string Dump(const Result<epub::Container>& c) {
  if (!c) return "error " + c.error().message;
  std::string out;
  Field(&out, c->XMLName);
  for (const epub::Rootfile& r : c->Rootfiles.Items) {
    Field(&out, r.XMLName);
    Field(&out, r.Path);
  }
  return out;
}

std::string Dump(const Result<epub::Package>& p) {
  if (!p) return "error " + p.error().message;
  std::string out;
  // The count goes before the items so that an item moving from one list to the next changes the
  // dump. A list holding just "a" gives "1:1;1:a;", and an empty one gives "1:0;".
  const auto list = [&](const std::vector<std::string>& items) {
    Field(&out, std::to_string(items.size()));
    for (const std::string& s : items) Field(&out, s);
  };
  const auto people = [&](const epub::People& items) {
    Field(&out, std::to_string(items.size()));
    for (const epub::Contributor& c : items.List()) {
      Field(&out, c.Name);
      Field(&out, c.Role);
    }
  };
  Field(&out, p->XMLName);
  const epub::Metadata& m = p->Metadata;
  for (const std::string* s : {&m.XMLName, &m.ID, &m.Title, &m.Description,
                               &m.Publisher, &m.Date, &m.Source}) {
    Field(&out, *s);
  }
  list(m.Subjects);
  list(m.Languages);
  list(m.Types);
  people(m.Authors);
  people(m.Contributors);
  for (const std::string* s :
       {&m.FirstDate, &m.CalibreSeries, &m.CalibreSeriesIndex}) {
    Field(&out, *s);
  }
  Field(&out, std::to_string(m.Identifiers.size()));
  for (const epub::Identifier& i : m.Identifiers) {
    Field(&out, i.Value);
    Field(&out, i.Scheme);
  }
  list(m.Sources);
  Field(&out, std::to_string(m.Collections.size()));
  for (const epub::Collection& c : m.Collections) {
    Field(&out, c.Name);
    Field(&out, c.Type);
    Field(&out, c.Position);
  }
  Field(&out, std::to_string(m.Credited.size()));
  m.Credited.ForEach(
      [&](std::string_view name, const epub::PersonRoles& roles) {
        Field(&out, name);
        Field(&out, std::to_string(roles.fields) +
                        (roles.creator ? " creator" : " contributor") +
                        (roles.has_role ? " with a role" : ""));
      });
  Field(&out, p->Manifest.XMLName);
  const epub::ManifestItems& items = p->Manifest.Items;
  for (size_t n = 0; n < items.size(); ++n) {
    const epub::ManifestItem i = items[n];
    Field(&out, i.Href);
    Field(&out, i.ID);
    Field(&out, i.MediaType);
  }
  Field(&out, p->Spine.XMLName);
  Field(&out, p->Spine.PageDirection);
  // The references are indices into the manifest items and are dumped as the ids they lead to.
  // They need no count because nothing follows them.
  for (uint32_t n : p->Spine.Refs) Field(&out, items.Id(n));
  return out;
}

// Lines as a reader of the file counts them: LF, CR LF or a lone CR ends one.
size_t LineCount(std::string_view s) {
  size_t lines = 1;
  // In "a\r\nb\rc" the first CR is passed over because an LF follows, the LF counts, and so does
  // the lone CR, which makes three lines. An empty document has one.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' ||
        (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')))
      ++lines;
  }
  return lines;
}

std::string CheckXmlError(std::string_view what, std::string_view doc,
                          const std::string& message) {
  if (auto fault = CheckErrorText(what, message); !fault.empty()) return fault;
  constexpr std::string_view kSyntax = "XML syntax error on line ";
  if (message.starts_with(kSyntax)) {
    // When no digits follow the prefix, strtoull gives 0, which the range check below refuses like
    // any other bad line number.
    const size_t line =
        std::strtoull(message.c_str() + kSyntax.size(), nullptr, 10);
    if (line < 1 || line > LineCount(doc)) {
      return std::string(what) +
             ": line number out of range: " + Quoted(message);
    }
    return "";
  }
  // Besides syntax errors, these are the forms an error may take. A new kind of message from the
  // tokenizer or the decoders has to be added here, or it is reported as a fault.
  if (message.starts_with("xml: ") || message == "EOF" ||
      message.starts_with("expected element type <")) {
    return "";
  }
  return std::string(what) + ": unexpected error " + Quoted(message);
}

// Start and end tags pair up like brackets, and every element is closed.
std::string CheckNesting(const std::vector<xml::Token>& tokens) {
  // A stack of the elements still open, innermost last. It holds views of the tokens' names, so
  // the tokens must stay unchanged during the walk.
  std::vector<std::string_view> open;
  for (const xml::Token& t : tokens) {
    if (t.kind == xml::TokenKind::kStartElement) {
      open.push_back(t.name.qualified);
    } else if (t.kind == xml::TokenKind::kEndElement) {
      if (open.empty() || open.back() != t.name.qualified) {
        return "end tag " + Quoted(t.name.qualified) + " does not close " +
               (open.empty() ? std::string("anything") : Quoted(open.back()));
      }
      open.pop_back();
      // The root's end tag must be the very last token, which is told by comparing addresses.
      // Tokens before the root are not checked here.
      if (open.empty() && &t != &tokens.back()) {
        return "tokens after the root element was closed";
      }
    }
  }
  if (!open.empty()) return "element " + Quoted(open.back()) + " left open";
  return "";
}

// The tokens of a document read through `input`, each described while its
// names are valid, then the error or "end".
std::vector<std::string> DescribeStream(xml::Input input) {
  xml::Tokenizer tokenizer(std::move(input));
  std::vector<std::string> out;
  for (;;) {
    auto token = tokenizer.Next();
    if (!token) {
      out.push_back("error " + token.error().message);
      return out;
    }
    if (token->kind == xml::TokenKind::kEnd) {
      out.push_back("end");
      return out;
    }
    out.push_back(DescribeToken(*token));
  }
}

// The document read from a file through small buffers gives the same
// tokens, records and errors as held in memory.
std::string CheckXmlStreams(std::string_view data,
                            const Result<std::vector<xml::Token>>& tokens,
                            const Result<epub::Container>& container,
                            const Result<epub::Package>& package,
                            const Result<epub::Package>& full) {
  std::vector<std::string> want;
  // A failed TokenizeAll leaves an error and no tokens, so in that case the expected list is made
  // by streaming the document from memory.
  if (tokens) {
    for (const xml::Token& t : *tokens) want.push_back(DescribeToken(t));
    want.push_back("end");
  } else {
    // The tokens before the error, then the error.
    want = DescribeStream(xml::Input(data));
  }
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    // Each pass consumes its input, so it needs a new one. The duplicated descriptor is given away
    // with it, and the descriptor held by `file` stays open for the next pass.
    const auto reopen = [&] {
      return xml::Input(File(dup(file.fd()), file.path()), size);
    };
    const std::string where =
        " through a " + std::to_string(size) + "-byte buffer";
    const std::vector<std::string> got = DescribeStream(reopen());
    if (got != want) {
      // Finds the first place where the lists part. If one is a prefix of the other, that is the
      // length of the shorter: with 3 tokens read and 5 wanted the message says "none" for token
      // 3.
      size_t i = 0;
      while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
      return "tokens read" + where + " differ at token " + std::to_string(i) +
             ": " + (i < got.size() ? Quoted(got[i]) : "none") + ", not " +
             (i < want.size() ? Quoted(want[i]) : "none");
    }
    if (Dump(epub::DecodeContainer(reopen())) != Dump(container)) {
      return "DecodeContainer differs" + where;
    }
    if (Dump(epub::DecodePackage(reopen())) != Dump(package)) {
      return "DecodePackage differs" + where;
    }
    if (Dump(epub::DecodePackage(reopen(), cbz::FullComicKeep())) !=
        Dump(full)) {
      return "DecodePackage for the full ComicInfo.xml differs" + where;
    }
  }
  return "";
}

}  // namespace

std::string CheckXml(std::string_view data) {
  // A decoder may refuse the document, and the check goes on: the refusal is itself a result that
  // the other ways of reading must repeat.
  const Result<epub::Container> container = epub::DecodeContainer(data);
  if (!container) {
    auto fault =
        CheckXmlError("DecodeContainer", data, container.error().message);
    if (!fault.empty()) return fault;
  }
  const Result<epub::Package> package = epub::DecodePackage(data);
  if (!package) {
    auto fault = CheckXmlError("DecodePackage", data, package.error().message);
    if (!fault.empty()) return fault;
  }

  // What the full ComicInfo.xml keeps: the main title, people by roles.
  const Result<epub::Package> full =
      epub::DecodePackage(data, cbz::FullComicKeep());

  const auto tokens = xml::TokenizeAll(data);
  // This comes before the test for a tokenizer error so that malformed documents, too, are
  // compared across buffer sizes.
  if (auto fault = CheckXmlStreams(data, tokens, container, package, full);
      !fault.empty()) {
    return fault;
  }
  // Without a full list of tokens there is nothing to write back, so the check ends with the form
  // of the error.
  if (!tokens) {
    return CheckXmlError("TokenizeAll", data, tokens.error().message);
  }
  if (auto fault = CheckNesting(*tokens); !fault.empty()) return fault;

  const std::string text = xml::WriteTokens(*tokens);
  const auto again = xml::TokenizeAll(text);
  if (!again) {
    return "written tokens do not tokenize: " + again.error().message +
           "; written " + Quoted(text);
  }
  // The written text may differ from the input byte for byte; it is the tokens that have to
  // survive the round trip.
  if (*again != *tokens) {
    size_t i = 0;
    // The loop stops at the first unequal token, or at the end of the shorter list, in which case
    // only the longer one has a token to show below.
    while (i < again->size() && i < tokens->size() &&
           (*again)[i] == (*tokens)[i]) {
      ++i;
    }
    std::string fault = "round trip differs at token " + std::to_string(i) +
                        " of " + std::to_string(tokens->size());
    if (i < tokens->size()) fault += "; was " + DescribeToken((*tokens)[i]);
    if (i < again->size()) fault += "; now " + DescribeToken((*again)[i]);
    return fault + "; written " + Quoted(text);
  }

  // The decoders see the same tokens in both documents, so they must agree.
  if (Dump(container) != Dump(epub::DecodeContainer(text))) {
    return "DecodeContainer differs on the written document " + Quoted(text);
  }
  if (Dump(package) != Dump(epub::DecodePackage(text))) {
    return "DecodePackage differs on the written document " + Quoted(text);
  }
  if (Dump(full) != Dump(epub::DecodePackage(text, cbz::FullComicKeep()))) {
    return "DecodePackage for the full ComicInfo.xml differs on the written "
           "document " +
           Quoted(text);
  }
  return "";
}

}  // namespace inkbinder::testing
