#include "html/markup.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/buffer.h"
#include "base/read_at.h"
#include "base/utf8.h"
#include "html/references.h"

namespace inkbinder::html {
namespace {

// Byte order marks: EF BB BF (UTF-8), FF FE (UTF-16 little endian), FE FF
// (UTF-16 big endian).
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// The UTF-16 surrogates: high ones first in a pair, then low ones.
constexpr uint32_t kFirstHighSurrogate = 0xD800;
constexpr uint32_t kLastHighSurrogate = 0xDBFF;
constexpr uint32_t kFirstLowSurrogate = 0xDC00;
constexpr uint32_t kLastLowSurrogate = 0xDFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;

// What follows "<!" in a comment and a CDATA section.
constexpr std::string_view kCommentOpen = "--";
constexpr std::string_view kCDataOpen = "[CDATA[";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool IsLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Elements whose content is text that no tag can open, up to an end tag of
// their name (without its prefix).
bool IsRawText(std::string_view local) {
  return local == "script" || local == "style";
}

// The encoding its first bytes tell, and how many of them are a byte order
// mark.
std::pair<Encoding, size_t> Sniff(std::string_view head) {
  if (head.starts_with(kUtf8Bom)) return {Encoding::kUtf8, kUtf8Bom.size()};
  if (head.starts_with(kUtf16LeBom)) {
    return {Encoding::kUtf16Le, kUtf16LeBom.size()};
  }
  if (head.starts_with(kUtf16BeBom)) {
    return {Encoding::kUtf16Be, kUtf16BeBom.size()};
  }
  if (head.size() >= 2 && head[0] == '<' && head[1] == '\0') {
    return {Encoding::kUtf16Le, 0};
  }
  if (head.size() >= 2 && head[0] == '\0' && head[1] == '<') {
    return {Encoding::kUtf16Be, 0};
  }
  return {Encoding::kUtf8, 0};
}

// Where the document's bytes come from: memory or a file read at offsets.
struct RawSource {
  std::string_view doc;
  const File* file = nullptr;

  Result<size_t> Read(char* buf, size_t n, uint64_t offset) const {
    if (file != nullptr) return ReadAt(*file, buf, n, offset);
    if (offset >= doc.size()) return 0;
    const size_t got = std::min<size_t>(n, doc.size() - offset);
    std::copy_n(doc.data() + offset, got, buf);
    return got;
  }
};

// Calls `each(byte, raw)` for every UTF-8 byte of the document's bytes from
// `begin` up to `end`, decoded from UTF-16 in `encoding`, `raw` being the
// offset of the character the byte belongs to. UTF-16 that is not well
// formed becomes U+FFFD.
template <typename Each>
Result<void> DecodeUtf16(const RawSource& source, Encoding encoding,
                         uint64_t begin, uint64_t end, size_t buffer_size,
                         Each each) {
  std::string buffer;
  ResizeForOverwrite(buffer, std::max<size_t>(buffer_size, 4) & ~size_t{1});
  std::string out;
  uint32_t high = 0;  // a high surrogate waiting for its pair
  uint64_t high_raw = 0;
  auto put = [&](char32_t rune, uint64_t raw) {
    out.clear();
    utf8::AppendRune(out, rune);
    for (char c : out) each(c, raw);
  };
  uint64_t offset = begin;
  std::string carry;  // an odd byte left by a short read
  while (offset < end) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - offset));
    auto got = source.Read(buffer.data(), want, offset);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    std::string_view bytes(buffer.data(), *got);
    uint64_t at = offset - carry.size();
    std::string joined;
    if (!carry.empty()) {
      joined = carry;
      joined.append(bytes);
      bytes = joined;
      carry.clear();
    }
    offset += *got;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2, at += 2) {
      const auto b0 = static_cast<unsigned char>(bytes[i]);
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      const uint32_t unit =
          encoding == Encoding::kUtf16Le ? (b1 << 8 | b0) : (b0 << 8 | b1);
      if (unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate &&
          high != 0) {
        put(kFirstSupplementary + ((high - kFirstHighSurrogate) << 10) +
                (unit - kFirstLowSurrogate),
            high_raw);
        high = 0;
        continue;
      }
      if (high != 0) put(utf8::kReplacement, high_raw);
      high = 0;
      if (unit >= kFirstHighSurrogate && unit <= kLastHighSurrogate) {
        high = unit;
        high_raw = at;
      } else if (unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate) {
        put(utf8::kReplacement, at);
      } else if (unit < 0x80) {
        each(static_cast<char>(unit), at);
      } else {
        put(unit, at);
      }
    }
    if (i < bytes.size()) carry.assign(1, bytes[i]);
  }
  if (high != 0) put(utf8::kReplacement, high_raw);
  return {};
}

// The lenient tokenizer, fed the document's UTF-8 bytes with where each
// lies in the document as written.
class Tokenizer {
 public:
  Tokenizer(MarkupVisitor& visitor, Encoding encoding, bool text)
      : visitor_(visitor),
        unit_(encoding == Encoding::kUtf8 ? 1 : 2),
        text_(text) {}

  void Feed(char c, uint64_t raw);
  // Feeds the bytes `data` at `raw` on, passing over what nobody is told
  // in tight loops.
  void FeedRun(std::string_view data, uint64_t raw);
  // Ends the document.
  void Finish();

 private:
  enum class State {
    kText,
    kTagOpen,    // after "<"
    kStartName,  // in a start tag's name
    kEndName,    // in an end tag's name
    kEndRest,    // after an end tag's name, up to ">"
    kBang,       // after "<!"
    kComment,
    kCData,
    kSkipTag,  // a declaration or processing instruction, up to ">"
    kBeforeAttr,
    kAttrName,
    kAfterAttrName,
    kBeforeValue,
    kQuoted,
    kUnquoted,
    kRawText,  // inside script or style, up to its end tag
  };

  std::string_view Name() const {
    return name_long_ ? std::string_view() : std::string_view(name_);
  }
  void OpenTag(uint64_t raw);
  void StartValue(uint64_t raw);
  void ValueByte(char c) {
    if (!value_wanted_) return;
    decoder_.Put(c, &piece_);
    if (piece_.size() >= kMarkupPiece) FlushValue();
  }
  void FlushValue() {
    visitor_.ValueText(piece_);
    piece_.clear();
  }
  void EndValue(uint64_t raw);
  void EndStartTag(bool self_closing);
  void TextByte(char c) {
    if (!text_) return;
    decoder_.Put(c, &piece_);
    if (piece_.size() >= kMarkupPiece) FlushText();
  }
  // Hands on the text read so far, a reference left open as text.
  void FlushText() {
    if (!text_) return;
    decoder_.Finish(&piece_);
    if (!piece_.empty()) visitor_.Text(piece_);
    piece_.clear();
  }
  // Adds `run`, which holds no "&", to the piece being read, handing it on
  // in pieces of at most kMarkupPiece.
  template <typename Flush>
  void AddRun(std::string_view run, Flush flush) {
    while (!run.empty()) {
      const size_t n = std::min(run.size(), kMarkupPiece - piece_.size());
      piece_.append(run.substr(0, n));
      run.remove_prefix(n);
      if (piece_.size() >= kMarkupPiece) flush();
    }
  }

  MarkupVisitor& visitor_;
  uint64_t unit_;  // bytes of an ASCII character as written
  bool text_;
  State state_ = State::kText;
  uint64_t open_raw_ = 0;  // the "<" of the markup being read
  std::string name_;       // lower case, at most kMaxKeptMarkupName bytes
  bool name_long_ = false;
  std::string attr_;
  bool attr_long_ = false;
  bool slash_ = false;  // a "/" came last in the tag
  char quote_ = 0;
  bool values_wanted_ = false;  // of the start tag being read
  bool value_wanted_ = false;   // the value being read
  ReferenceDecoder decoder_;
  std::string piece_;  // decoded text or value not yet handed on
  // Counts "-" before ">" in a comment, "]" before ">" in CDATA.
  size_t run_ = 0;
  std::string bang_;
  std::string raw_end_;  // "</script" while inside a script
  size_t raw_matched_ = 0;
};

void Tokenizer::OpenTag(uint64_t raw) {
  open_raw_ = raw;
  state_ = State::kTagOpen;
}

void Tokenizer::Feed(char c, uint64_t raw) {
  switch (state_) {
    case State::kText:
      if (c == '<') {
        OpenTag(raw);
      } else {
        TextByte(c);
      }
      return;
    case State::kTagOpen:
      name_.clear();
      name_long_ = false;
      // Markup begins: the text before it is told first.
      if (IsLetter(c) || c == '/' || c == '!' || c == '?') FlushText();
      if (IsLetter(c)) {
        name_ += Lower(c);
        state_ = State::kStartName;
      } else if (c == '/') {
        state_ = State::kEndName;
      } else if (c == '!') {
        bang_.clear();
        state_ = State::kBang;
      } else if (c == '?') {
        state_ = State::kSkipTag;
      } else if (c == '<') {
        // The "<" before is text; this one may open a tag.
        TextByte('<');
        open_raw_ = raw;
      } else {
        TextByte('<');
        TextByte(c);
        state_ = State::kText;
      }
      return;
    case State::kStartName:
      if (IsSpace(c) || c == '/' || c == '>') {
        values_wanted_ = visitor_.StartTag(Name());
        slash_ = c == '/';
        if (c == '>') {
          EndStartTag(false);
        } else {
          state_ = State::kBeforeAttr;
        }
      } else if (name_.size() < kMaxKeptMarkupName) {
        name_ += Lower(c);
      } else {
        name_long_ = true;
      }
      return;
    case State::kEndName:
      if (IsSpace(c) || c == '>') {
        state_ = State::kEndRest;
        Feed(c, raw);
      } else if (name_.size() < kMaxKeptMarkupName) {
        name_ += Lower(c);
      } else {
        name_long_ = true;
      }
      return;
    case State::kEndRest:
      if (c == '>') {
        state_ = State::kText;
        visitor_.EndTag(Name());
      }
      return;
    case State::kBang: {
      bang_ += c;
      if (bang_ == kCommentOpen) {
        run_ = 0;
        state_ = State::kComment;
      } else if (bang_ == kCDataOpen) {
        run_ = 0;
        state_ = State::kCData;
      } else if (!kCommentOpen.starts_with(bang_) &&
                 !kCDataOpen.starts_with(bang_)) {
        state_ = c == '>' ? State::kText : State::kSkipTag;
      }
      return;
    }
    case State::kComment:
      if (c == '>' && run_ >= 2) state_ = State::kText;
      run_ = c == '-' ? run_ + 1 : 0;
      return;
    case State::kCData:
      if (c == '>' && run_ >= 2) state_ = State::kText;
      run_ = c == ']' ? run_ + 1 : 0;
      return;
    case State::kSkipTag:
      if (c == '>') state_ = State::kText;
      return;
    case State::kBeforeAttr:
      if (c == '>') {
        EndStartTag(slash_);
      } else if (c == '/') {
        slash_ = true;
      } else if (!IsSpace(c)) {
        slash_ = false;
        attr_.assign(1, Lower(c));
        attr_long_ = false;
        state_ = State::kAttrName;
      }
      return;
    case State::kAttrName:
      if (IsSpace(c) || c == '=' || c == '>' || c == '/') {
        state_ = State::kAfterAttrName;
        Feed(c, raw);
      } else if (attr_.size() < kMaxKeptMarkupName) {
        attr_ += Lower(c);
      } else {
        attr_long_ = true;
      }
      return;
    case State::kAfterAttrName:
      if (c == '=') {
        state_ = State::kBeforeValue;
      } else if (!IsSpace(c)) {
        state_ = State::kBeforeAttr;
        Feed(c, raw);
      }
      return;
    case State::kBeforeValue:
      if (c == '"' || c == '\'') {
        quote_ = c;
        StartValue(raw + unit_);
        state_ = State::kQuoted;
      } else if (c == '>') {
        EndStartTag(false);
      } else if (!IsSpace(c)) {
        StartValue(raw);
        state_ = State::kUnquoted;
        ValueByte(c);
      }
      return;
    case State::kQuoted:
      if (c == quote_) {
        EndValue(raw);
        slash_ = false;
        state_ = State::kBeforeAttr;
      } else {
        ValueByte(c);
      }
      return;
    case State::kUnquoted:
      if (IsSpace(c) || c == '>') {
        EndValue(raw);
        slash_ = false;
        state_ = State::kBeforeAttr;
        if (c == '>') EndStartTag(false);
      } else {
        ValueByte(c);
      }
      return;
    case State::kRawText:
      if (raw_matched_ == raw_end_.size()) {
        // The end tag's name must end here.
        if (IsSpace(c) || c == '>' || c == '/') {
          name_ = raw_end_.substr(2);
          name_long_ = false;
          state_ = State::kEndRest;
          Feed(c, raw);
          return;
        }
        raw_matched_ = 0;
      }
      if (Lower(c) == raw_end_[raw_matched_]) {
        if (raw_matched_ == 0) open_raw_ = raw;
        ++raw_matched_;
      } else if (c == '<') {
        open_raw_ = raw;
        raw_matched_ = 1;
      } else {
        raw_matched_ = 0;
      }
      return;
  }
}

void Tokenizer::FeedRun(std::string_view data, uint64_t raw) {
  size_t i = 0;
  while (i < data.size()) {
    const char* rest = data.data() + i;
    const size_t left = data.size() - i;
    const void* at = nullptr;
    if (state_ == State::kText && !text_) {
      at = std::memchr(rest, '<', left);
    } else if (state_ == State::kText && !decoder_.open()) {
      // Text up to the next tag or reference goes on as it is.
      size_t n = 0;
      while (n < left && rest[n] != '<' && rest[n] != '&') ++n;
      AddRun(std::string_view(rest, n), [this] { FlushText(); });
      at = rest + n;
      if (n == left) return;
    } else if (state_ == State::kQuoted && !value_wanted_) {
      at = std::memchr(rest, quote_, left);
    } else if (state_ == State::kQuoted && !decoder_.open()) {
      size_t n = 0;
      while (n < left && rest[n] != quote_ && rest[n] != '&') ++n;
      AddRun(std::string_view(rest, n), [this] { FlushValue(); });
      at = rest + n;
      if (n == left) return;
    } else if (state_ == State::kSkipTag) {
      at = std::memchr(rest, '>', left);
    } else if (state_ == State::kRawText && raw_matched_ == 0) {
      at = std::memchr(rest, '<', left);
    } else {
      Feed(data[i], raw + i);
      ++i;
      continue;
    }
    if (at == nullptr) return;
    i = static_cast<size_t>(static_cast<const char*>(at) - data.data());
    Feed(data[i], raw + i);
    ++i;
  }
}

void Tokenizer::Finish() {
  switch (state_) {
    case State::kText:
      FlushText();
      return;
    case State::kTagOpen:
      // A "<" last of all is text.
      TextByte('<');
      FlushText();
      return;
    case State::kRawText:
      return;  // what a script holds is never told
    default:
      visitor_.Unclosed(open_raw_);
      return;
  }
}

void Tokenizer::StartValue(uint64_t raw) {
  value_wanted_ =
      values_wanted_ &&
      visitor_.StartValue(attr_long_ ? std::string_view() : attr_, raw);
  piece_.clear();
}

void Tokenizer::EndValue(uint64_t raw) {
  if (!value_wanted_) return;
  decoder_.Finish(&piece_);
  if (!piece_.empty()) FlushValue();
  visitor_.EndValue(raw);
  value_wanted_ = false;
}

void Tokenizer::EndStartTag(bool self_closing) {
  state_ = State::kText;
  visitor_.EndStartTag(Name(), self_closing);
  const std::string_view local = LocalName(Name());
  if (!self_closing && IsRawText(local)) {
    raw_end_ = "</" + std::string(local);
    raw_matched_ = 0;
    state_ = State::kRawText;
  }
}

Result<void> Read(const RawSource& source, MarkupVisitor& visitor,
                  const MarkupOptions& options) {
  char head[4];
  auto got = source.Read(head, sizeof head, 0);
  if (!got) return std::unexpected(got.error());
  const auto [encoding, bom] =
      options.encoding ? std::pair<Encoding, size_t>(*options.encoding, 0)
                       : Sniff(std::string_view(head, *got));
  visitor.Start(encoding);
  Tokenizer tokenizer(visitor, encoding, options.text);
  if (encoding != Encoding::kUtf8) {
    auto read =
        DecodeUtf16(source, encoding, bom, UINT64_MAX, options.buffer_size,
                    [&](char c, uint64_t raw) { tokenizer.Feed(c, raw); });
    if (read) tokenizer.Finish();
    return read;
  }
  std::string buffer;
  ResizeForOverwrite(buffer, std::max<size_t>(options.buffer_size, 1));
  for (uint64_t offset = bom;;) {
    auto read = source.Read(buffer.data(), buffer.size(), offset);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    tokenizer.FeedRun(std::string_view(buffer.data(), *read), offset);
    offset += *read;
  }
  tokenizer.Finish();
  return {};
}

Result<void> ReadBack(const RawSource& source, Encoding encoding,
                      uint64_t raw_offset, uint64_t raw_length,
                      const ValueSink& sink) {
  std::string piece;
  ReferenceDecoder decoder;
  Result<void> handed;
  auto hand = [&] {
    if (handed) handed = sink(piece);
    piece.clear();
  };
  auto each = [&](char c, uint64_t) {
    decoder.Put(c, &piece);
    if (piece.size() >= kValueReadBackPiece) hand();
  };
  const uint64_t end = raw_offset + raw_length;
  if (encoding != Encoding::kUtf8) {
    if (auto read = DecodeUtf16(source, encoding, raw_offset, end,
                                kValueReadBackPiece, each);
        !read) {
      return read;
    }
  } else {
    std::string buffer;
    ResizeForOverwrite(buffer, kValueReadBackPiece);
    for (uint64_t offset = raw_offset; offset < end && handed;) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - offset));
      auto got = source.Read(buffer.data(), want, offset);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      for (size_t i = 0; i < *got; ++i) each(buffer[i], offset + i);
      offset += *got;
    }
  }
  decoder.Finish(&piece);
  if (!handed) return handed;
  if (!piece.empty()) return sink(piece);
  return {};
}

}  // namespace

void ReadMarkup(std::string_view doc, MarkupVisitor& visitor,
                const MarkupOptions& options) {
  (void)Read(RawSource{.doc = doc}, visitor, options);
}

Result<void> ReadMarkup(const File& file, MarkupVisitor& visitor,
                        const MarkupOptions& options) {
  return Read(RawSource{.doc = {}, .file = &file}, visitor, options);
}

Result<void> ReadValueBack(std::string_view doc, Encoding encoding,
                           uint64_t raw_offset, uint64_t raw_length,
                           const ValueSink& sink) {
  return ReadBack(RawSource{.doc = doc}, encoding, raw_offset, raw_length,
                  sink);
}

Result<void> ReadValueBack(const File& file, Encoding encoding,
                           uint64_t raw_offset, uint64_t raw_length,
                           const ValueSink& sink) {
  return ReadBack(RawSource{.doc = {}, .file = &file}, encoding, raw_offset,
                  raw_length, sink);
}

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool OpensMarkup(std::string_view text, size_t at) {
  if (at + 1 >= text.size()) return false;
  const char next = text[at + 1];
  return IsLetter(next) || next == '/' || next == '!' || next == '?';
}

}  // namespace inkbinder::html
