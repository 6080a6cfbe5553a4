/*
 * Feeds arbitrary bytes to the XML, ZIP, page-scan, flag and conversion code and reports the first
 * rule that does not hold. Each public check returns "" when all is well and a description of the
 * fault otherwise; an input that is merely malformed is no fault as long as it is refused in an
 * expected way. Most checks compare two ways to the same result: memory against small buffers, one
 * read size against another, a scanner against a model, or written data against what is read back.
 * FuzzTargets lists the checks by name.
 */
#include "testing/fuzz_checks.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "base/excerpt.h"
#include "base/file.h"
#include "base/path.h"
#include "cbz/image.h"
#include "convert.h"
#include "epub/container.h"
#include "epub/package.h"
#include "flags.h"
#include "page_scan.h"
#include "pages.h"
#include "testing/reference_matcher.h"
#include "testing/scoped_tmpdir.h"
#include "testing/zip_builder.h"
#include "unzip.h"
#include "xml/tokenizer.h"
#include "xml/writer.h"
#include "zip/format.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace inkbinder::testing {
namespace {

namespace fs = std::filesystem;

// Inputs are shown in fault descriptions with every unprintable byte
// escaped, cut to a readable length.
std::string Escape(std::string_view s, size_t limit = 200) {
  std::string out;
  // The limit counts bytes of the input, not of the result, so 200 unprintable bytes come out as
  // 800 characters before the dots.
  for (size_t i = 0; i < s.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > limit) out += "...";
  return out;
}

std::string Quoted(std::string_view s) { return "\"" + Escape(s) + "\""; }

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The most an error text adds to the book text it quotes: its own words, a
// line number, a system error's reason, the marks of cut texts.
constexpr size_t kMessageOverhead = 256;

// "" when `message` quotes no more of the book than any message may:
// kMaxQuotedBytes, as it is, or escaped in the quoted values of the XML
// declaration's errors ("\x01": four bytes for one).
std::string CheckErrorLength(std::string_view what,
                             const std::string& message) {
  const size_t quoted =
      (message.starts_with("xml: ") ? 4 : 1) * kMaxQuotedBytes;
  // Both limits are sums, so a message may be long in its own words or in its quotation as long as
  // the total fits. The text returned shows the message through Quoted, which cuts it, so a fault
  // about an overlong message stays readable.
  if (message.size() <= kMessageOverhead + quoted) return "";
  return std::string(what) + ": error of " + std::to_string(message.size()) +
         " bytes quotes more than " + std::to_string(kMaxQuotedBytes) +
         " bytes of the input: " + Quoted(message);
}

// "" when `message` is a usable error text: not empty, on one line and of
// bounded length.
std::string CheckErrorText(std::string_view what, const std::string& message) {
  if (message.empty()) return std::string(what) + ": empty error message";
  if (HasLineBreak(message)) {
    return std::string(what) + ": error is not one line: " + Quoted(message);
  }
  return CheckErrorLength(what, message);
}

// A memfd holding `data`, open as an inkbinder::File whose path reopens it.
File MemoryFile(std::string_view data) {
  const int fd = memfd_create("inkbinder-fuzz", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  // The path goes through the descriptor, so it works only while that descriptor is open: a caller
  // must keep the returned File alive for as long as anything opens its path. Failing to make the
  // file aborts, as it says nothing about the input.
  File file(fd, "/proc/self/fd/" + std::to_string(fd));
  if (!file.WriteAll(data.data(), data.size())) std::abort();
  return file;
}

// ---------------------------------------------------------------- XML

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

std::string Dump(const Result<epub::Container>& c) {
  // Errors and records share one string form, so comparing two dumps compares whole outcomes. They
  // cannot be mistaken for each other, as a record's dump begins with the digits of a length.
  if (!c) return "error " + c.error().message;
  std::string out;
  // The length in front keeps neighbouring fields apart: "ab" and "c" give "2:ab;1:c;", while "a"
  // and "bc" give "1:a;2:bc;".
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
  const auto list = [&](const std::vector<std::string>& items) {
    // The number of items comes first, so a string that moves from the end of one list to the
    // start of the next changes the dump.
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
  // Refs holds numbers, which are turned into manifest ids here, so that the dump shows what the
  // spine refers to.
  for (uint32_t n : p->Spine.Refs) Field(&out, items.Id(n));
  return out;
}

// Lines as a reader of the file counts them: LF, CR LF or a lone CR ends one.
size_t LineCount(std::string_view s) {
  // The count starts at 1, as even an empty text has a line to report an error on. In "a\r\nb" the
  // CR is passed over because an LF follows, and the LF makes it 2; in "a\rb" the CR itself
  // counts.
  size_t lines = 1;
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
    // Without digits after the prefix strtoull gives 0, which the lower bound below turns into a
    // fault. The upper bound is one past the number of line ends, so an error at the very end of
    // the document is still in range.
    const size_t line =
        std::strtoull(message.c_str() + kSyntax.size(), nullptr, 10);
    if (line < 1 || line > LineCount(doc)) {
      return std::string(what) +
             ": line number out of range: " + Quoted(message);
    }
    return "";
  }
  // The list of accepted beginnings is closed: an error worded in a new way is reported as a fault
  // until it is added here.
  if (message.starts_with("xml: ") || message == "EOF" ||
      message.starts_with("expected element type <")) {
    return "";
  }
  return std::string(what) + ": unexpected error " + Quoted(message);
}

// Start and end tags pair up like brackets, and every element is closed.
std::string CheckNesting(const std::vector<xml::Token>& tokens) {
  // A stack of the names still open, as views into the tokens, which the caller keeps alive. An
  // end tag must match the top, so <a><b></a> is reported at the end tag of a, with b as the
  // element it fails to close.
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
      // Comparing addresses tells whether this is the last token of the vector. Once the stack is
      // empty again the root is closed, and no further token of whatever kind may follow.
      if (open.empty() && &t != &tokens.back()) {
        return "tokens after the root element was closed";
      }
    }
  }
  if (!open.empty()) return "element " + Quoted(open.back()) + " left open";
  return "";
}

// Buffer sizes the streaming paths are checked with: with the small ones,
// every token, name, reference and line end straddles a boundary somewhere.
constexpr size_t kBufferSizes[] = {1, 2, 3, 7, 64};

// The tokens of a document read through `input`, each described while its
// names are valid, then the error or "end".
std::vector<std::string> DescribeStream(xml::Input input) {
  // Ends at the first error or at the end token, so the result holds at least one string, and its
  // last one tells how the reading finished. Two such lists can then be compared with a single ==.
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
                            const Result<epub::Package>& package) {
  std::vector<std::string> want;
  if (tokens) {
    for (const xml::Token& t : *tokens) want.push_back(DescribeToken(t));
    want.push_back("end");
  } else {
    // The tokens before the error, then the error.
    want = DescribeStream(xml::Input(data));
  }
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    // Each call makes a new Input with a descriptor of its own, because a tokenizer or decoder
    // consumes the one it is given and three readings are needed for every size.
    const auto reopen = [&] {
      return xml::Input(File(dup(file.fd()), file.path()), size);
    };
    const std::string where =
        " through a " + std::to_string(size) + "-byte buffer";
    const std::vector<std::string> got = DescribeStream(reopen());
    if (got != want) {
      // Finds the first place where the lists part. It may lie past the end of the shorter one,
      // which is then shown as "none".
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
  }
  return "";
}

}  // namespace

// Runs both decoders and the tokenizer on the same text, then compares them with themselves, first
// through small buffers and then after a round trip through the writer. An error from a decoder
// does not end the check, since a well-formed document need be neither a container nor a package.
std::string CheckXml(std::string_view data) {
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

  const auto tokens = xml::TokenizeAll(data);
  // Done before the tokenizer's error is looked at, so that malformed documents are compared as
  // well: they must fail alike, after the same tokens, whatever the buffer size.
  if (auto fault = CheckXmlStreams(data, tokens, container, package);
      !fault.empty()) {
    return fault;
  }
  if (!tokens) {
    return CheckXmlError("TokenizeAll", data, tokens.error().message);
  }
  if (auto fault = CheckNesting(*tokens); !fault.empty()) return fault;

  // What the writer makes of the tokens must read back as the very same tokens. The text itself
  // may differ from the input, which is why tokens are compared and not bytes.
  const std::string text = xml::WriteTokens(*tokens);
  const auto again = xml::TokenizeAll(text);
  if (!again) {
    return "written tokens do not tokenize: " + again.error().message +
           "; written " + Quoted(text);
  }
  if (*again != *tokens) {
    size_t i = 0;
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
  return "";
}

// ------------------------------------------------------------ ZIP reader

namespace {

// Bounds the work one input can cause: deflate expands about a thousand
// fold, and many directory records may share one entry's data.
constexpr uint64_t kMaxTotalOutput = 32u << 20;
// Entries up to this size are read a second time and compared.
constexpr uint64_t kMaxRereadSize = 64u << 10;

// The errors a damaged archive may cause while an entry is being read. Anything else that comes
// out of Read is reported by ReadEntry as a fault of the reader.
bool IsReadError(const std::string& message) {
  return message == zip::kErrChecksum || message == zip::kErrFormat ||
         message == "unexpected EOF" || message.starts_with("flate: ") ||
         message.starts_with("read ");
}

// What one reading of an entry led to. When ReadEntry returns "", exactly one of error, ended and
// stopped is set; data stays empty unless it was asked for, while size counts the bytes in either
// case.
struct EntryOutcome {
  std::string data;  // kept only when asked for
  uint64_t size = 0;
  uint32_t crc = 0;
  std::optional<std::string> error;
  bool ended = false;    // a Read returned 0
  bool stopped = false;  // the output budget ran out first
  std::optional<zip::VerifiedStream> verified;  // once ended
};

std::string Describe(const EntryOutcome& o) {
  if (o.error) return "error " + Quoted(*o.error);
  return std::to_string(o.data.size()) + " bytes" +
         (o.verified ? ", stream verified" : "");
}

// Reads `entry` with reads of `chunk` bytes, checking every call.
std::string ReadEntry(zip::Reader& reader, const zip::Entry& entry,
                      size_t chunk, bool keep, uint64_t* budget,
                      EntryOutcome* outcome) {
  // Two kinds of failure are kept apart: the returned string means that the reader broke a rule,
  // while outcome->error holds an error that a bad archive may rightly cause. An entry that will
  // not open is therefore "" here, with the error recorded.
  auto stream = reader.OpenEntry(entry);
  if (!stream) {
    const std::string& message = stream.error().message;
    if (message != zip::kErrFormat && message != zip::kErrAlgorithm &&
        !message.starts_with("read ")) {
      return "OpenEntry: unexpected error " + Quoted(message);
    }
    outcome->error = message;
    return "";
  }
  std::vector<char> buf(chunk);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    // Tested before each read, so one entry can go over the budget by at most one chunk; the
    // subtraction below stops at 0 instead of wrapping around. With nothing left an entry is still
    // opened, but none of it is read.
    if (*budget == 0) {
      outcome->stopped = true;
      return "";
    }
    auto got = (*stream)->Read(buf.data(), buf.size());
    if (!got) {
      const std::string& message = got.error().message;
      if (!IsReadError(message)) {
        return "Read: unexpected error " + Quoted(message);
      }
      // An error has to stick: reading again must give the same message, not data and not an end
      // that would make the broken entry look complete.
      auto again = (*stream)->Read(buf.data(), buf.size());
      if (again || again.error().message != message) {
        return "Read: error " + Quoted(message) + " is not repeated";
      }
      outcome->error = message;
      break;
    }
    if (*got > buf.size()) return "Read: returned more than asked for";
    if (*got == 0) {
      outcome->ended = true;
      // A normal end is itself a claim that the entry was whole, so the count and the checksum
      // worked out here must both agree with the directory record. A mismatch should have surfaced
      // as an error from Read instead.
      if (outcome->size != entry.uncompressed_size) {
        return "entry " + Quoted(entry.name()) + " ended after " +
               std::to_string(outcome->size) + " bytes, recorded " +
               std::to_string(entry.uncompressed_size);
      }
      if (crc != entry.crc32) {
        return "entry " + Quoted(entry.name()) + " ended with a wrong CRC-32";
      }
      auto again = (*stream)->Read(buf.data(), buf.size());
      if (!again || *again != 0) return "Read after the end is not 0";
      // Asked only once the end has been reached. The stream may decline to vouch for itself, but
      // when it does, its figures must be those of the entry.
      outcome->verified = (*stream)->Verified();
      if (outcome->verified &&
          (outcome->verified->length != entry.compressed_size ||
           outcome->verified->size != entry.uncompressed_size ||
           outcome->verified->crc32 != entry.crc32)) {
        return "entry " + Quoted(entry.name()) +
               " verified a stream unlike the entry";
      }
      break;
    }
    outcome->size += *got;
    *budget -= std::min<uint64_t>(*budget, *got);
    // Tested on every chunk rather than at the end, so an entry that expands far beyond its
    // recorded size is reported at once.
    if (outcome->size > entry.uncompressed_size) {
      return "entry " + Quoted(entry.name()) + " gave more than its size " +
             std::to_string(entry.uncompressed_size);
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()),
                static_cast<uInt>(*got));
    if (keep) outcome->data.append(buf.data(), *got);
  }
  outcome->crc = static_cast<uint32_t>(crc);
  return "";
}

}  // namespace

// Opens the bytes as an archive, checks the facts each entry states about itself, and reads its
// contents up to three ways: streamed, streamed again with another read size, and whole. An
// archive that is refused with an expected error passes.
std::string CheckZipReader(std::string_view data) {
  File file = MemoryFile(data);
  auto reader = zip::Reader::Open(file.path());
  if (!reader) {
    const std::string& message = reader.error().message;
    if (auto fault = CheckErrorText("Open", message); !fault.empty()) {
      return fault;
    }
    if (message != zip::kErrFormat && !message.starts_with("read ")) {
      return "Open: unexpected error " + Quoted(message);
    }
    return "";
  }
  // Each entry takes at least one central header of fixed size, so the headers of all entries
  // together cannot be larger than the input.
  if (reader->entries().size() * zip::kCentralHeaderSize > data.size()) {
    return "more entries than the archive has room for";
  }

  uint64_t budget = kMaxTotalOutput;
  for (size_t i = 0; i < reader->entries().size(); ++i) {
    const zip::Entry& entry = reader->entries()[i];
    const mode_t mode = entry.Mode();
    if ((mode & S_IFMT) == 0) return "Mode() has no file type";
    if (entry.IsDir() != S_ISDIR(mode)) return "IsDir() disagrees with Mode()";
    if (entry.name().ends_with('/') && !S_ISDIR(mode)) {
      return "name ending in / is not a directory";
    }
    if (mode != entry.Mode()) return "Mode() is not stable";

    const bool small = entry.uncompressed_size <= kMaxRereadSize;
    // Entries at even positions are read in chunks of 64 KiB, the others in small ones of 1 to 512
    // bytes: entry 1 gets 1 + 31 = 32, entry 3 gets 1 + 93 = 94. Taking the size from the position
    // makes a failing input fail again in the same way.
    const size_t chunk = i % 2 == 0 ? 64 * 1024 : 1 + (i * 31) % 512;
    EntryOutcome first;
    if (auto fault = ReadEntry(*reader, entry, chunk, small, &budget, &first);
        !fault.empty()) {
      return fault;
    }
    // The second reading needs the data of the first, which was kept only for small entries, and
    // its outcome, which a reading cut short by the budget does not have.
    if (!small || first.stopped) continue;
    EntryOutcome second;
    // The second reading has a budget of its own, so it takes nothing from the entries still to
    // come, and running out cannot make it differ from the first.
    uint64_t unlimited = kMaxTotalOutput;
    if (auto fault = ReadEntry(*reader, entry, 1 + (i * 7) % 4096, true,
                               &unlimited, &second);
        !fault.empty()) {
      return fault;
    }
    // How much comes out before an error depends on the read size; the
    // outcome and, for a good entry, the data do not.
    if (first.error != second.error || first.ended != second.ended ||
        (first.ended && first.data != second.data) ||
        first.verified != second.verified) {
      return "entry " + Quoted(entry.name()) +
             " reads differently with another read size";
    }
    // Read whole, the entry gets the stream's verdict: the same bytes and
    // stream, or the same error.
    if (!zip::Reader::FitsWhole(entry, kMaxRereadSize)) continue;
    EntryOutcome whole;
    std::string scratch;
    auto verified = reader->ReadWhole(entry, scratch, whole.data);
    if (verified) {
      whole.verified = *verified;
    } else {
      whole.error = verified.error().message;
      whole.data.clear();
    }
    // Three things must agree: the error, or its absence; that the stream reached its end whenever
    // the whole reading succeeded; and, on success, the bytes and the verified stream. The data is
    // left out when both fail, as the stream may have given some bytes before its error.
    if (whole.error != first.error || (!whole.error && !first.ended) ||
        (!whole.error &&
         (whole.data != first.data || whole.verified != first.verified))) {
      return "entry " + Quoted(entry.name()) + " reads whole as " +
             Describe(whole) + ", streamed as " + Describe(first);
    }
  }
  return "";
}

// ------------------------------------------------------------- page scan

namespace {

// The page-scan expression run by RE2, a leftmost-first engine, with every
// byte one character; linear, so it serves as the oracle at any length.
std::optional<std::string> Re2ImageMatch(std::string_view text) {
  // Compiled once and never destroyed, as compiling the expression for every input would be wasted
  // work.
  static const RE2* const re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return new RE2("<img.+src=(?:\"|')(.+?)(?:\"|')(?:.+?)>", options);
  }();
  std::string capture;
  if (!RE2::PartialMatch(text, *re, &capture)) return std::nullopt;
  return capture;
}

std::string Show(const std::optional<std::string>& match) {
  return match ? Quoted(*match) : std::string("no match");
}

// Inputs up to this length are also run through the cubic model.
constexpr size_t kMaxModelInput = 256;

// The scan fed in pieces, and getImage reading through small buffers, find
// what the scan of the whole text finds.
std::string CheckPageScanStreams(std::string_view data,
                                 const std::optional<std::string>& whole) {
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    const std::string where = " in " + std::to_string(size) + "-byte pieces";
    ImageReferenceScanner scanner;
    for (size_t i = 0; i < data.size(); i += size) {
      // Feed returns true when it needs no more text, and the remaining pieces are then skipped.
      // Finish is called in either case, before Match is asked.
      if (scanner.Feed(data.substr(i, size))) break;
    }
    scanner.Finish();
    std::optional<std::string> fed;
    if (auto span = scanner.Match()) {
      // The span counts from the start of all the text fed, not of the last piece, so it can be
      // cut out of the whole input even when it crosses several pieces.
      fed = std::string(data.substr(span->offset, span->length));
    }
    if (fed != whole) {
      return "the scan" + where + " gives " + Show(fed) + ", of the whole " +
             Show(whole);
    }
    const auto read = getImage(file.path(), size);
    // A reference too long to open is not read back: it fails as opening
    // it would.
    if (whole && whole->size() > kMaxImageReference) {
      if (read || read.error().errnum != ENAMETOOLONG) {
        return "getImage" + where + " of a reference of " +
               std::to_string(whole->size()) + " bytes gives " +
               (read ? Show(*read) : Quoted(read.error().message));
      }
      if (auto fault = CheckErrorLength("getImage", read.error().message);
          !fault.empty()) {
        return fault;
      }
      continue;
    }
    const std::optional<std::string> got =
        read ? std::optional<std::string>(*read) : std::nullopt;
    // A failed read was turned into "no match" above, which would let an unrelated error pass for
    // a page without an image. The message is therefore checked as well.
    if (got != whole ||
        (!read && read.error().message != "No image in this file")) {
      return "getImage" + where + " gives " +
             (read ? Show(got) : Quoted(read.error().message)) +
             ", the scan of the whole text " + Show(whole);
    }
  }
  return "";
}

}  // namespace

// Holds the scanner's answer against four others: its own when fed in pieces, getImage's from a
// file, the model's for short inputs, and RE2's at any length. The tests in between follow from
// the expression: the reference has at least one character, contains no line feed and is copied
// from the input as it stands.
std::string CheckPageScan(std::string_view data) {
  const std::optional<std::string> got = FindImageReference(data);
  if (auto fault = CheckPageScanStreams(data, got); !fault.empty()) {
    return fault;
  }
  if (got) {
    if (got->empty()) return "empty image reference";
    if (got->find('\n') != std::string::npos) {
      return "image reference spans lines: " + Quoted(*got);
    }
    if (data.find(*got) == std::string_view::npos) {
      return "image reference is not part of the input: " + Quoted(*got);
    }
  }
  // The model's cost grows with the cube of the length, so only short inputs are given to it;
  // longer ones still have RE2 to answer to.
  if (data.size() <= kMaxModelInput) {
    const std::optional<std::string> want = ReferenceImageMatch(data);
    if (got != want) {
      return "FindImageReference gives " + Show(got) + ", the model " +
             Show(want);
    }
  }
  const std::optional<std::string> re2 = Re2ImageMatch(data);
  if (got != re2) {
    return "FindImageReference gives " + Show(got) + ", RE2 " + Show(re2);
  }
  return "";
}

// ---------------------------------------------------------------- flags

namespace {

using Outcome = FlagSet::Outcome;

struct FlagResult {
  Outcome outcome = Outcome::kOk;
  std::string error;  // with a quoted character between it and error_tail
  std::optional<std::string> error_tail;  // when `quoted`
  std::vector<std::string> args;
  std::string output;
  std::string series;
};

// The option rules the program relies on, written out independently of
// FlagSet. Short-option errors quote a character; the model splits the
// message there and the comparison accepts any quoted character between.
FlagResult ModelParse(const std::vector<std::string>& args) {
  FlagResult r;
  // Positionals gathered so far are dropped, since a failed parse has none. Values already stored
  // in output and series may stay, as the comparison looks at them only after success.
  const auto fail = [&](std::string message,
                        std::optional<std::string> tail = std::nullopt) {
    r.outcome = Outcome::kError;
    r.error = std::move(message);
    r.error_tail = std::move(tail);
    r.args.clear();
    return r;
  };
  const auto longValue = [&](std::string_view name) -> std::string* {
    if (name == "output") return &r.output;
    if (name == "series") return &r.series;
    return nullptr;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after the first "--" is positional, even what looks like an option, and the "--"
    // itself is dropped.
    if (a == "--") {
      r.args.insert(r.args.end(), args.begin() + i + 1, args.end());
      break;
    }
    // A lone "-" and the empty string are positionals too. An argument that begins with "-test."
    // enters none of the branches here and so disappears without a trace.
    if (a.size() < 2 || a[0] != '-') {
      r.args.push_back(a);
    } else if (a[1] == '-') {
      const std::string body = a.substr(2);
      // body has at least one character, because a bare "--" was dealt with above.
      if (body[0] == '-' || body[0] == '=')
        return fail("bad flag syntax: " + a);
      const size_t eq = body.find('=');
      const std::string name = body.substr(0, eq);
      std::string* value = longValue(name);
      // Known names are looked up first, then help. Help ends the parse at once and discards the
      // positionals, so a mistake in a later argument goes unnoticed, while one in an earlier
      // argument has already been returned as an error.
      if (value == nullptr) {
        if (name == "help") {
          r.outcome = Outcome::kHelp;
          r.args.clear();
          return r;
        }
        return fail("unknown flag: --" + name);
      }
      // "--output=x" and "--output x" both store x, and "--output=" stores an empty value. In the
      // form with a space the next argument is taken whatever it looks like, even "--", and ++i
      // keeps it from being read as an option.
      if (eq != std::string::npos) {
        *value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        *value = args[++i];
      } else {
        return fail("flag needs an argument: --" + name);
      }
    } else if (!a.starts_with("-test.")) {
      // Only the letter after the dash selects the option. Both options take a value, so the rest
      // of the argument is that value and not a group of further letters.
      std::string* value = a[1] == 'o'   ? &r.output
                           : a[1] == 's' ? &r.series
                                         : nullptr;
      if (value == nullptr) {
        if (a[1] == 'h') {
          r.outcome = Outcome::kHelp;
          r.args.clear();
          return r;
        }
        return fail("unknown shorthand flag: ", " in " + a);
      }
      // "-o=x", "-ox" and "-o x" all store x. The equals sign is dropped only when something
      // follows it, so "-o=" falls to the next branch and stores "=".
      if (a.size() > 3 && a[2] == '=') {
        *value = a.substr(3);
      } else if (a.size() > 2) {
        *value = a.substr(2);
      } else if (i + 1 < args.size()) {
        *value = args[++i];
      } else {
        return fail("flag needs an argument: ", " in " + a);
      }
    }
  }
  return r;
}

// `got` matches the model's error: equal, or for a split one the head, one
// character in single quotes (escaped or not), and the tail.
bool ErrorMatches(std::string_view got, const FlagResult& want) {
  if (!want.error_tail) return got == want.error;
  const std::string_view head = want.error;
  const std::string_view tail = *want.error_tail;
  if (!got.starts_with(head) || !got.ends_with(tail)) return false;
  // Two quotes and at least one character must fit between head and tail. Without this test the
  // two could overlap in a short message, and the subtraction below would wrap around.
  if (got.size() < head.size() + tail.size() + 3) return false;
  const std::string_view quoted =
      got.substr(head.size(), got.size() - head.size() - tail.size());
  return quoted.front() == '\'' && quoted.back() == '\'';
}

std::string OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kHelp:
      return "help";
    case Outcome::kError:
      return "error";
  }
  return "?";
}

std::string ShowArgs(const std::vector<std::string>& args) {
  std::string out = "[";
  for (const std::string& a : args)
    out += (out.size() > 1 ? ", " : "") + Quoted(a);
  return out + "]";
}

}  // namespace

// Splits the input at zero bytes into the program name and its arguments, parses them with a
// FlagSet set up here and with ModelParse, and compares the results. The bytes "p", 0, "-o", 0,
// "x" mean program p with the arguments -o and x. An empty input still yields one empty piece, so
// there is a name in any case.
std::string CheckFlags(std::string_view data) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t nul = data.find('\0', start);
    // For the last piece nul is npos, and the overlong count is cut at the end of the data.
    pieces.emplace_back(data.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const std::string name = pieces.front();
  const std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  std::string output;
  std::string series;
  FlagSet flags(name);
  flags.String(&output, "output", 'o', "", "Output CBZ file path");
  flags.String(&series, "series", 's', "",
               "Custom series name in CBZ metadata");
  const std::string usage = "Usage of " + name +
                            ":\n"
                            "  -o, --output string   Output CBZ file path\n"
                            "  -s, --series string   Custom series name in "
                            "CBZ metadata\n";
  if (flags.Usage() != usage) return "Usage() is " + Quoted(flags.Usage());

  const Outcome outcome = flags.Parse(args);
  const FlagResult want = ModelParse(args);
  const std::string context = " for " + ShowArgs(args);
  if (flags.Usage() != usage) return "Usage() changed after parsing" + context;
  // The outcome is compared first, because what else has to agree depends on it: the text for an
  // error, positionals and values for success, and only the absence of an error text for help.
  if (outcome != want.outcome) {
    return "outcome " + OutcomeName(outcome) + ", expected " +
           OutcomeName(want.outcome) + context;
  }
  switch (outcome) {
    case Outcome::kError: {
      if (flags.error().empty()) return "empty error" + context;
      const bool typedBreak =
          std::any_of(args.begin(), args.end(), HasLineBreak);
      // The message quotes what was typed, so only typed line breaks may
      // show up in it.
      if (!typedBreak && HasLineBreak(flags.error())) {
        return "error is not one line: " + Quoted(flags.error()) + context;
      }
      if (!ErrorMatches(flags.error(), want)) {
        return "error " + Quoted(flags.error()) + ", expected " +
               Quoted(want.error_tail ? want.error + "'?'" + *want.error_tail
                                      : want.error) +
               context;
      }
      break;
    }
    case Outcome::kOk: {
      if (!flags.error().empty()) return "error text on success" + context;
      if (flags.Args() != want.args) {
        return "positionals " + ShowArgs(flags.Args()) + ", expected " +
               ShowArgs(want.args) + context;
      }
      if (output != want.output || series != want.series) {
        return "values " + Quoted(output) + " and " + Quoted(series) +
               ", expected " + Quoted(want.output) + " and " +
               Quoted(want.series) + context;
      }
      // Test-harness arguments are dropped unless "--" made them positional.
      const bool terminated =
          std::find(args.begin(), args.end(), "--") != args.end();
      for (const std::string& a : flags.Args()) {
        if (a.starts_with("-test.") && !terminated) {
          return "positional " + Quoted(a) + " was not dropped" + context;
        }
      }
      break;
    }
    case Outcome::kHelp:
      if (!flags.error().empty()) return "error text on help" + context;
      break;
  }

  // A second parse of the same arguments ends the same way.
  if (flags.Parse(args) != outcome ||
      (outcome == Outcome::kOk && flags.Args() != want.args) ||
      (outcome == Outcome::kError && !ErrorMatches(flags.error(), want))) {
    return "a second parse differs" + context;
  }
  return "";
}

// ------------------------------------------------------------- conversion

namespace {

// A scratch directory nested a few levels below a private base, so that a
// write that climbs out of it lands somewhere the check looks.
struct Scratch {
  // The path is base/a/b/c/work, so an entry that climbs up to four levels out of work still lands
  // in a directory that CheckChain lists: "../../x" ends up in b.
  static constexpr const char* kChain[] = {"a", "b", "c"};
  std::string base;
  std::string work;

  Scratch() {
    const char* env = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(env != nullptr && *env != '\0' ? env : "/tmp") +
        "/inkbinder-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    base = tmpl;
    std::string dir = base;
    for (const char* part : kChain) dir += std::string("/") + part;
    work = dir + "/work";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) std::abort();
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // "" when base, a, b and c each still hold just the next one.
  std::string CheckChain() const {
    // Walks down from base and allows a single name at each level. work itself is not listed here;
    // CheckConvertIn looks through its contents.
    std::string dir = base;
    std::vector<std::string> expected(std::begin(kChain), std::end(kChain));
    expected.push_back("work");
    for (const std::string& next : expected) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename() != next) {
          return "written outside the scratch directory: " + e.path().string();
        }
      }
      if (ec) return "cannot list " + dir + ": " + ec.message();
      dir += "/" + next;
    }
    return "";
  }

  // Empties work but keeps it and the chain above it, so that one scratch tree can serve many
  // inputs.
  void Clear() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work, ec)) {
      std::error_code ignored;
      fs::remove_all(e.path(), ignored);
    }
  }
};

Scratch& TheScratch() {
  // Built at the first use and destroyed at normal exit, which removes the whole tree.
  static Scratch scratch;
  return scratch;
}

bool IsExtractionDirName(const std::string& name) {
  return name.size() > 4 && name.starts_with("epub") &&
         std::all_of(name.begin() + 4, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A finished CBZ: one entry per page of `pages`, named by position with the
// page's extension and holding the page file's bytes, then ComicInfo.xml.
std::string CheckCbz(const std::string& path,
                     const std::vector<std::string>& pages) {
  auto reader = zip::Reader::Open(path);
  if (!reader) return "output is no archive: " + reader.error().message;
  const std::span<const zip::Entry> entries = reader->entries();
  // The count comes first: the loop below takes each entry with an index under pages.size() for a
  // page, and the one left over is ComicInfo.xml.
  if (entries.size() != pages.size() + 1 ||
      entries.back().name() != "ComicInfo.xml") {
    return "output holds " + std::to_string(entries.size()) + " entries for " +
           std::to_string(pages.size()) + " pages, or no ComicInfo.xml last";
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool page = i < pages.size();
    if (page &&
        entries[i].name() != cbz::PageEntryName(i, pages.size(), pages[i])) {
      return "page entry " + Quoted(entries[i].name()) + " misnamed";
    }
    // Every entry gets the full budget, as the output has to be readable to its end; one that was
    // stopped early would be reported as unreadable below.
    uint64_t budget = kMaxTotalOutput;
    EntryOutcome outcome;
    if (auto fault =
            ReadEntry(*reader, entries[i], 64 * 1024, page, &budget, &outcome);
        !fault.empty()) {
      return "output: " + fault;
    }
    if (outcome.error || !outcome.ended) {
      return "output entry " + Quoted(entries[i].name()) + " unreadable";
    }
    if (page && outcome.data != ReadWholeFile(pages[i]).value_or("")) {
      return "page entry " + Quoted(entries[i].name()) + " does not hold " +
             Quoted(pages[i]);
    }
  }
  return "";
}

// What a run finds at its output path when the input's length is odd; a
// failed run must leave it exactly so, a successful one keeps its mode.
constexpr char kOldOutput[] = "an older archive";
constexpr mode_t kOldOutputMode = 0640;

// Writes the input as a book, converts it, and checks what is left on disk: first that nothing was
// written elsewhere, then what a failure or a success must leave behind. It relies on work being
// empty at the start, which CheckConvert sees to after each run.
std::string CheckConvertIn(const Scratch& scratch, std::string_view data) {
  const std::string input = scratch.work + "/book.epub";
  const std::string output = scratch.work + "/book.cbz";
  {
    auto in = File::Open(input, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !in->WriteAll(data.data(), data.size())) std::abort();
  }
  // Whether an older output is there depends only on the input, so an input that shows a fault
  // shows it again when run alone.
  const bool hadOutput = data.size() % 2 == 1;
  if (hadOutput) {
    auto out = File::Open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The mode is set with fchmod because the one given at creation is narrowed by the process's
    // umask. The length leaves out the zero byte that ends the literal.
    if (!out || !out->WriteAll(kOldOutput, sizeof kOldOutput - 1) ||
        fchmod(out->fd(), kOldOutputMode) != 0) {
      std::abort();
    }
  }

  std::optional<ConvertFailure> failure;
  {
    ScopedTmpdir tmpdir(scratch.work.c_str());
    failure = convert(input, output, "");
  }

  if (auto fault = scratch.CheckChain(); !fault.empty()) return fault;
  size_t extractionDirs = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch.work, ec)) {
    const std::string name = e.path().filename().string();
    // Besides the two books only extraction directories may be left. A half-written output under
    // another name would be reported here as well.
    if (name == "book.epub" || name == "book.cbz") continue;
    if (IsExtractionDirName(name) && e.is_directory()) {
      ++extractionDirs;
      continue;
    }
    return "written outside the extraction directory: " + Quoted(name);
  }

  struct stat st;
  // lstat does not follow links, so a dangling link at the output path still counts as something
  // left there.
  const bool outputExists = lstat(output.c_str(), &st) == 0;
  // A failure must carry a message of bounded length and one of two exit codes, and leave the
  // output path as it was: still empty, or with the old file's bytes and mode. It also keeps
  // exactly one extraction directory, except when space ran out.
  if (failure) {
    if (failure->error.message.empty()) return "failure without a message";
    // Names from the book may hold line breaks: only the length is checked.
    if (auto fault = CheckErrorLength("convert", failure->error.message);
        !fault.empty()) {
      return fault;
    }
    if (failure->code != kExitNoInput && failure->code != kExitCantCreate) {
      return "failure status " + std::to_string(failure->code) + ": " +
             failure->error.message;
    }
    // Unpacking that filled the disk takes away what it unpacked.
    const size_t keptDirs = IsOutOfSpace(failure->error) ? 0 : 1;
    if (extractionDirs != keptDirs) {
      return "failure left " + std::to_string(extractionDirs) +
             " extraction directories";
    }
    if (!hadOutput) {
      return outputExists ? "failure left an output file" : "";
    }
    // The existence test must come first, since st is filled in only when lstat succeeded.
    if (!outputExists || (st.st_mode & 07777) != kOldOutputMode ||
        ReadWholeFile(output).value_or("") != kOldOutput) {
      return "failure changed the output that was there";
    }
    return "";
  }
  if (extractionDirs != 0) return "success left the extraction directory";
  if (!outputExists) return "success without an output file";
  if (hadOutput && (st.st_mode & 07777) != kOldOutputMode) {
    return "the replaced output's mode was not kept";
  }
  // The pages the book yields, found again in a second unpacking.
  const std::string again = scratch.work + "/again";
  // Made only after work has been listed, or it would have been reported there as a stray
  // directory.
  if (mkdir(again.c_str(), 0700) != 0) std::abort();
  if (auto unpacked = unzip(input, again); !unpacked) {
    return "success, but now " + unpacked.error().message;
  }
  auto rootfile = epub::FetchRootfile(again);
  if (!rootfile) return "success, but now " + rootfile.error().message;
  auto package = epub::ParseRootfile(*rootfile);
  if (!package) return "success, but now " + package.error().message;
  // The page list is worked out anew from the second unpacking, so the archive is held against the
  // book itself and not against anything the run reported.
  return CheckCbz(output,
                  PageList(*package, path::Dir(*rootfile), again).List());
}

}  // namespace

std::string CheckConvert(std::string_view data) {
  const Scratch& scratch = TheScratch();
  std::string fault = CheckConvertIn(scratch, data);
  // Clears up whatever the verdict, so one input's leftovers are not blamed on the next. The fault
  // text is complete by then and refers to no file.
  scratch.Clear();
  return fault;
}

// ------------------------------------------------------- ZIP round trip

std::vector<std::pair<std::string, std::string>> DecodeRoundTripInput(
    std::string_view data) {
  // Each entry is one byte of name length, the name, two bytes of data length with the low byte
  // first, then the data: the bytes 1, "a", 2, 0, "hi" give the entry "a" holding "hi". Any input
  // decodes to something, since lengths that reach past the end are cut there.
  constexpr size_t kMaxEntries = 16;
  std::vector<std::pair<std::string, std::string>> entries;
  size_t pos = 0;
  while (pos < data.size() && entries.size() < kMaxEntries) {
    const size_t nameLength = static_cast<unsigned char>(data[pos++]);
    std::string name(data.substr(pos, nameLength));
    // pos is kept at or below data.size(), which the substr calls need: they throw when the start
    // lies beyond the end.
    pos = std::min(data.size(), pos + nameLength);
    size_t dataLength = 0;
    // When the input ends inside the length, the bytes that are missing count as 0.
    for (int k = 0; k < 2 && pos < data.size(); ++k) {
      dataLength |= static_cast<size_t>(static_cast<unsigned char>(data[pos++]))
                    << (8 * k);
    }
    std::string bytes(data.substr(pos, dataLength));
    pos = std::min(data.size(), pos + dataLength);
    entries.emplace_back(std::move(name), std::move(bytes));
  }
  return entries;
}

std::string EncodeRoundTripInput(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [name, bytes] : entries) {
    // The reverse of the decoder, within what its length fields can hold: names are cut to 255
    // bytes and data to 65535. A length of 300 is written as 0x2C, 0x01. Entries past the
    // sixteenth are written too, but the decoder stops before them.
    out += static_cast<char>(std::min<size_t>(name.size(), 0xFF));
    out += name.substr(0, 0xFF);
    const size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += bytes.substr(0, n);
  }
  return out;
}

namespace {

// Reads the archive in `file` back and compares it with `entries`.
std::string CheckReadsBack(
    const File& file,
    const std::vector<std::pair<std::string, std::string>>& entries) {
  auto reader = zip::Reader::Open(file.path());
  if (!reader) return "written archive: " + reader.error().message;
  const std::span<const zip::Entry> got = reader->entries();
  if (got.size() != entries.size()) {
    return std::to_string(got.size()) + " entries read back, " +
           std::to_string(entries.size()) + " written";
  }
  // Entries are matched by position, not by name, so empty and repeated names are checked like all
  // others.
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].name() != entries[i].first) {
      return "entry " + std::to_string(i) + " named " + Quoted(got[i].name()) +
             ", written " + Quoted(entries[i].first);
    }
    uint64_t budget = kMaxTotalOutput;
    EntryOutcome outcome;
    if (auto fault = ReadEntry(*reader, got[i], 4096, true, &budget, &outcome);
        !fault.empty()) {
      return fault;
    }
    // ReadEntry lets an error in a bad archive pass, but this archive has just been written, so
    // here an error is a fault.
    if (outcome.error) {
      return "entry " + Quoted(got[i].name()) + ": " + *outcome.error;
    }
    if (outcome.data != entries[i].second) {
      return "entry " + Quoted(got[i].name()) + " reads back different data";
    }
  }
  return "";
}

}  // namespace

// Sends the same entries through two writers, the test builder and zip::Writer, and reads both
// archives back with the same reader. A fault in the first half thus points at the reader or the
// builder, before the program's own writer comes into play.
std::string CheckZipRoundTrip(std::string_view data) {
  const auto entries = DecodeRoundTripInput(data);

  // The same entries laid out by the independent test builder, with the
  // layout choices (method, data descriptor, host, ZIP64) varied by entry.
  std::vector<FixtureEntry> fixtures;
  for (size_t i = 0; i < entries.size(); ++i) {
    FixtureEntry e = UnixFile(entries[i].first, entries[i].second);
    // The method depends on position and size, so both kinds occur: entry 0 is stored when it has
    // 3 bytes and deflated when it has 4. Odd positions get a data descriptor, and every fourth
    // entry from position 2 on gets the other host value.
    e.deflate = (i + entries[i].second.size()) % 3 != 0;
    e.data_descriptor = i % 2 == 1;
    if (i % 4 == 2) {
      e.host = 0;
      e.external_attrs = 0x20;
    }
    fixtures.push_back(std::move(e));
  }
  // The second argument holds for the whole archive and is chosen by the number of entries, odd or
  // even.
  const File built = MemoryFile(BuildZip(fixtures, entries.size() % 2 == 1));
  if (auto fault = CheckReadsBack(built, entries); !fault.empty()) {
    return "builder archive: " + fault;
  }

  File file = MemoryFile("");
  {
    // The writer has a block of its own, so it is finished and gone before the file is read back.
    zip::Writer writer(&file);
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& [name, bytes] = entries[i];
      if (auto ok = writer.CreateEntry(name); !ok) {
        return "CreateEntry: " + ok.error().message;
      }
      // Data goes in pieces of varying size, an empty one included.
      const size_t piece = 1 + (i * 97 + bytes.size()) % 1024;
      // An empty write must neither fail nor upset the entry. For an entry without data it is the
      // only write there is.
      if (auto ok = writer.Write(bytes.data(), 0); !ok) {
        return "Write: " + ok.error().message;
      }
      // Pieces are 1 to 1024 bytes long: entry 0 with 10 bytes has a piece size of 11 and goes out
      // at once, while entry 1 with 500 bytes has 1 + 597 = 598. The last piece is cut to what is
      // left.
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        if (auto ok = writer.Write(bytes.data() + at, n); !ok) {
          return "Write: " + ok.error().message;
        }
      }
    }
    if (auto ok = writer.Finish(); !ok) return "Finish: " + ok.error().message;
  }
  return CheckReadsBack(file, entries);
}

// The table is built once and handed out by reference. Each check takes a whole input and can be
// called again and again in one process.
const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"xml_fuzzer", CheckXml},
      {"zip_reader_fuzzer", CheckZipReader},
      {"page_scan_fuzzer", CheckPageScan},
      {"flags_fuzzer", CheckFlags},
      {"convert_fuzzer", CheckConvert},
      {"zip_roundtrip_fuzzer", CheckZipRoundTrip},
  };
  return targets;
}

}  // namespace inkbinder::testing
