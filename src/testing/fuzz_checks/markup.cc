#include "html/markup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "cbz/comic_fields.h"
#include "epub/pictures.h"
#include "epub/url.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"

namespace inkbinder::testing {
namespace {

using fuzz::kBufferSizes;
using fuzz::MemoryFile;
using fuzz::Quoted;

// What a reference tells, to compare readings.
std::string Describe(const epub::PictureReference& r) {
  return std::to_string(static_cast<int>(r.element)) + " " + Quoted(r.value) +
         " " + std::to_string(r.length) + " " + std::to_string(r.hash) + " " +
         Quoted(r.type) + " @" + std::to_string(r.raw_offset) + "+" +
         std::to_string(r.raw_length);
}

bool IsAsciiWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body of a data: URL decoded the slow way, all of it at once, step by
// step as a browser's URL parser and data: URL processor go: nothing when
// it does not decode.
std::optional<std::string> ModelDataBody(std::string_view raw, bool base64) {
  std::string body;
  for (char c : raw) {
    if (c == '#') break;
    if (c != '\t' && c != '\n' && c != '\r') body += c;
  }
  const bool fragment = raw.find('#') != std::string_view::npos;
  // Spaces and controls at the URL's end go; before a fragment they stay.
  size_t control_end = body.size();
  while (control_end > 0 &&
         static_cast<unsigned char>(body[control_end - 1]) <= ' ') {
    --control_end;
  }
  if (!fragment) body.resize(control_end);
  std::string decoded;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size() && Hex(body[i + 1]) >= 0 &&
        Hex(body[i + 2]) >= 0) {
      decoded += static_cast<char>(Hex(body[i + 1]) * 16 + Hex(body[i + 2]));
      i += 2;
    } else {
      decoded += body[i];
    }
  }
  if (!base64) return decoded;
  std::string data;
  for (char c : decoded) {
    if (!IsAsciiWhiteSpace(c)) data += c;
  }
  if (data.size() % 4 == 0) {
    for (int k = 0; k < 2 && !data.empty() && data.back() == '='; ++k) {
      data.pop_back();
    }
  }
  if (data.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : data) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '/') {
      v = c == '+' ? 62 : 63;
    } else {
      return std::nullopt;
    }
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// The body decoded in pieces of every size is what the model makes of it
// whole, never longer than the body itself.
std::string CheckDataBody(std::string_view body, bool base64) {
  const std::optional<std::string> want = ModelDataBody(body, base64);
  for (size_t size : kBufferSizes) {
    epub::DataUrlBody decoder(base64);
    std::string out;
    for (size_t i = 0; i < body.size(); i += size) {
      decoder.Feed(body.substr(i, size), &out);
    }
    const std::optional<uint64_t> decoded = decoder.Finish(&out);
    if (decoded.has_value() != want.has_value() ||
        (decoded && (*decoded > out.size() ||
                     out.substr(0, static_cast<size_t>(*decoded)) != *want))) {
      return "data: body " + Quoted(body) + (base64 ? " (base64)" : "") +
             " decoded in pieces of " + std::to_string(size) + " as " +
             (decoded ? Quoted(out.substr(
                            0, std::min<size_t>(*decoded, out.size())))
                      : std::string("nothing")) +
             ", not " + (want ? Quoted(*want) : std::string("nothing"));
    }
    if (decoded && *decoded > body.size()) {
      return "data: decoded into more bytes than it has: " + Quoted(body);
    }
  }
  return "";
}

// Each reference's own properties, and its value read back whole.
std::string CheckReference(std::string_view data,
                           const epub::PictureReference& r) {
  if (r.value.size() > epub::kMaxKeptReference) {
    return "a value of " + std::to_string(r.value.size()) + " bytes kept";
  }
  if (r.type.size() > epub::kMaxKeptType) {
    return "a type of " + std::to_string(r.type.size()) + " bytes kept";
  }
  if (r.length < r.value.size() ||
      (r.length > r.value.size() && r.value.size() < epub::kMaxKeptReference)) {
    return "a value of " + std::to_string(r.length) + " bytes kept as " +
           std::to_string(r.value.size());
  }
  if (r.raw_offset + r.raw_length > data.size()) {
    return "a value lying past the end: " + Describe(r);
  }
  std::string back;
  auto read = epub::ReadReferenceBack(
      data, r, [&](std::string_view piece) -> Result<void> {
        back += piece;
        return {};
      });
  if (!read || back.size() != r.length || !back.starts_with(r.value)) {
    return "read back as " + Quoted(back) + ": " + Describe(r);
  }
  uint64_t hash = 14695981039346656037ULL;
  for (char c : back) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  if (hash != r.hash) return "the hash is not the value's: " + Describe(r);

  // A path reference resolves inside the book or not at all.
  const epub::ParsedUrl url = epub::ParseUrl(r.value);
  if (url.kind == epub::UrlKind::kPath) {
    if (url.path.empty()) return "an empty path from " + Quoted(r.value);
    if (auto file = epub::ResolveInBook(url.path, "/book/OPS/x", "/book");
        file && !path::IsInside(*file, "/book")) {
      return Quoted(r.value) + " resolves out of the book: " + Quoted(*file);
    }
  }
  if (url.kind == epub::UrlKind::kData) {
    if (auto header = epub::ParseDataUrlHeader(r.value)) {
      return CheckDataBody(std::string_view(back).substr(header->data_offset),
                           header->base64);
    }
  }
  return "";
}

// Every event of reading markup with its text, as one line each; pieces of
// text and values run together, so that readings through different
// buffers compare equal.
class Recorder : public html::MarkupVisitor {
 public:
  void Start(html::Encoding encoding) override {
    Line("start " + std::to_string(static_cast<int>(encoding)));
  }
  bool StartTag(std::string_view name) override {
    Line("<" + std::string(name));
    // Half the tags want their values, by their name's length.
    return name.size() % 2 == 0;
  }
  bool StartValue(std::string_view attr, uint64_t raw) override {
    Line(std::string(attr) + "=@" + std::to_string(raw));
    return attr.size() % 3 != 0;
  }
  void ValueText(std::string_view text) override { Piece('v', text); }
  void EndValue(uint64_t raw) override {
    Line("end value @" + std::to_string(raw));
  }
  void EndStartTag(std::string_view name, bool self_closing) override {
    Line(std::string(name) + (self_closing ? "/>" : ">"));
  }
  void EndTag(std::string_view name) override {
    Line("</" + std::string(name) + ">");
  }
  void Text(std::string_view text) override { Piece('t', text); }
  void Unclosed(uint64_t raw) override {
    Line("unclosed @" + std::to_string(raw));
  }

  const std::vector<std::string>& events() const { return events_; }
  // A piece longer than its bound, if one came.
  const std::string& fault() const { return fault_; }

 private:
  void Line(std::string line) { events_.push_back(std::move(line)); }
  void Piece(char kind, std::string_view text) {
    // A reference may take a piece past its bound by its own length.
    if (text.size() > html::kMarkupPiece + html::kMaxReferenceName + 2 &&
        fault_.empty()) {
      fault_ = "a piece of " + std::to_string(text.size()) + " bytes";
    }
    if (text.empty() && fault_.empty()) fault_ = "an empty piece";
    if (!events_.empty() && events_.back().size() >= 2 &&
        events_.back()[0] == kind && events_.back()[1] == ':') {
      events_.back().append(text);
    } else {
      events_.push_back(std::string{kind, ':'} + std::string(text));
    }
  }

  std::vector<std::string> events_;
  std::string fault_;
};

// The text reading: the same events however the document is read, pieces
// within their bound, and the plain text of a description never longer
// than its markup.
std::string CheckText(std::string_view data) {
  Recorder whole;
  html::ReadMarkup(data, whole, {.text = true});
  if (!whole.fault().empty()) return "text read whole: " + whole.fault();
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    Recorder streamed;
    auto read =
        html::ReadMarkup(file, streamed, {.text = true, .buffer_size = size});
    if (!read) return "read " + Quoted(read.error().message);
    if (!streamed.fault().empty()) {
      return "text through a " + std::to_string(size) +
             "-byte buffer: " + streamed.fault();
    }
    if (streamed.events() != whole.events()) {
      const auto& a = streamed.events();
      const auto& b = whole.events();
      size_t i = 0;
      while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
      return "text through a " + std::to_string(size) + "-byte buffer: " +
             (i < a.size() ? Quoted(a[i]) : std::string("nothing")) +
             " where read whole " +
             (i < b.size() ? Quoted(b[i]) : std::string("nothing"));
    }
  }
  if (const std::string plain = cbz::PlainText(data);
      plain.size() > data.size()) {
    return "plain text of " + std::to_string(plain.size()) +
           " bytes from markup of " + std::to_string(data.size());
  }
  return "";
}

std::string CheckPictures(std::string_view data) {
  std::vector<std::string> whole;
  std::string fault;
  epub::ReadPictures(data, [&](const epub::PictureReference& r) {
    if (fault.empty()) fault = CheckReference(data, r);
    whole.push_back(Describe(r));
    // Half the objects show a picture, by their value's length.
    return r.length % 2 == 0;
  });
  if (!fault.empty()) return fault;

  // Read from a file through small buffers, the same references.
  const File file = MemoryFile(data);
  for (size_t size : kBufferSizes) {
    std::vector<std::string> streamed;
    auto read = epub::ReadPictures(
        file,
        [&](const epub::PictureReference& r) {
          streamed.push_back(Describe(r));
          return r.length % 2 == 0;
        },
        size);
    if (!read) return "read " + Quoted(read.error().message);
    if (streamed != whole) {
      return "through a " + std::to_string(size) + "-byte buffer, " +
             std::to_string(streamed.size()) + " references against " +
             std::to_string(whole.size()) +
             (streamed.empty() ? "" : ", first " + streamed[0]);
    }
  }
  return "";
}

}  // namespace

std::string CheckMarkup(std::string_view data) {
  if (std::string fault = CheckPictures(data); !fault.empty()) return fault;
  return CheckText(data);
}

}  // namespace inkbinder::testing
