#include "epub/pictures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/buffer.h"
#include "base/limits.h"
#include "base/read_at.h"
#include "base/utf8.h"

namespace inkbinder::epub {
namespace {

// Byte order marks: EF BB BF (UTF-8), FF FE (UTF-16 little endian), FE FF
// (UTF-16 big endian).
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool IsLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// The part of a name after its last ":" ("svg:image" is "image").
std::string_view Local(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The encoding its first bytes tell, and how many of them are a byte order
// mark.
std::pair<Encoding, size_t> Sniff(std::string_view head) {
  if (head.starts_with(kUtf8Bom)) return {Encoding::kUtf8, kUtf8Bom.size()};
  if (head.starts_with(kUtf16LeBom)) return {Encoding::kUtf16Le, 2};
  if (head.starts_with(kUtf16BeBom)) return {Encoding::kUtf16Be, 2};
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
// `begin` up to `end`, decoded from `encoding`, `raw` being the offset of
// the character the byte belongs to. UTF-16 that is not well formed
// becomes U+FFFD; UTF-8 is passed on as it is.
template <typename Each>
Result<void> Decode(const RawSource& source, Encoding encoding, uint64_t begin,
                    uint64_t end, size_t buffer_size, Each each) {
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
    if (encoding == Encoding::kUtf8) {
      for (size_t i = 0; i < *got; ++i) each(buffer[i], offset + i);
      offset += *got;
      continue;
    }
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
      if (unit >= 0xDC00 && unit <= 0xDFFF && high != 0) {
        put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), high_raw);
        high = 0;
        continue;
      }
      if (high != 0) put(utf8::kReplacement, high_raw);
      high = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        high = unit;
        high_raw = at;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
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

// Decodes character references in an attribute value as its bytes go by:
// the five of XML, "&nbsp;" and numeric ones; any other "&" is text.
class ValueDecoder {
 public:
  template <typename Out>
  void Put(char c, Out out) {
    if (!in_reference_) {
      if (c == '&') {
        in_reference_ = true;
        pending_.clear();
      } else {
        out(c);
      }
      return;
    }
    if (c == ';') {
      in_reference_ = false;
      Resolve(out);
      return;
    }
    if ((IsLetter(c) || (c >= '0' && c <= '9') || c == '#') &&
        pending_.size() < kMaxAttrValueReference) {
      pending_ += c;
      return;
    }
    Flush(out);
    Put(c, out);
  }

  // Ends the value: a reference left open is text.
  template <typename Out>
  void Finish(Out out) {
    if (in_reference_) Flush(out);
  }

 private:
  template <typename Out>
  void Flush(Out out) {
    in_reference_ = false;
    out('&');
    for (char c : pending_) out(c);
  }

  // The reference "&" + pending_ + ";" decoded, or it as it is.
  template <typename Out>
  void Resolve(Out out) {
    const std::optional<char32_t> rune = Rune(pending_);
    if (!rune) {
      Flush(out);
      out(';');
      return;
    }
    std::string bytes;
    utf8::AppendRune(bytes, *rune);
    for (char c : bytes) out(c);
  }

  // The character `name` stands for; nothing for a name this reader does
  // not know. A number that is no character stands for U+FFFD.
  static std::optional<char32_t> Rune(std::string_view name) {
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name == "nbsp") return 0xA0;
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char d : digits) {
      const int v = d >= '0' && d <= '9' ? d - '0'
                    : hex && IsLetter(d) && Lower(d) <= 'f'
                        ? Lower(d) - 'a' + 10
                        : -1;
      if (v < 0) return std::nullopt;
      // Digits beyond the largest character change nothing.
      if (n <= 0x10FFFF) n = n * (hex ? 16 : 10) + static_cast<uint64_t>(v);
    }
    if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
      return utf8::kReplacement;
    }
    return static_cast<char32_t>(n);
  }

  bool in_reference_ = false;
  std::string pending_;
};

// A reference attribute of the element being read.
struct Slot {
  bool set = false;
  std::string value;
  uint64_t length = 0;
  uint64_t hash = kFnvOffset;
  uint64_t raw_offset = 0;
  uint64_t raw_length = 0;

  void Clear() {
    set = false;
    value.clear();
    length = 0;
    hash = kFnvOffset;
  }
  void Add(char c) {
    if (value.size() < kMaxKeptReference) value += c;
    ++length;
    hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }
};

// The lenient tag reader, fed one byte at a time.
class Scanner {
 public:
  Scanner(const PictureVisitor& visit, Encoding encoding)
      : visit_(visit),
        encoding_(encoding),
        unit_(encoding == Encoding::kUtf8 ? 1 : 2) {}

  void Feed(char c, uint64_t raw);
  // Feeds the UTF-8 bytes `data` at `raw` on, passing over text and
  // values nobody keeps in a tight loop.
  void FeedRun(std::string_view data, uint64_t raw);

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
  // What the value being read goes into: nothing, a Slot, or type_.
  enum class Which { kNone, kSlot, kType };

  void StartTag();
  void StartValue(uint64_t raw);
  void ValueByte(char c);
  void EndValue(uint64_t raw);
  void EndStartTag(bool self_closing);
  void EndTag();
  bool Report(PictureElement element, const Slot& slot);

  const PictureVisitor& visit_;
  Encoding encoding_;
  uint64_t unit_;
  State state_ = State::kText;
  std::string name_;  // lower case, at most kMaxKeptMarkupName bytes
  bool name_long_ = false;
  std::string attr_;
  bool attr_long_ = false;
  bool slash_ = false;  // a "/" came last in the tag
  char quote_ = 0;
  // What the element being read is, and the attribute being read.
  bool wanted_ = false;
  Which which_ = Which::kNone;
  Slot* slot_ = nullptr;
  ValueDecoder decoder_;
  Slot src_, data_, href_, prefixed_href_;
  std::string type_;
  bool type_set_ = false;
  // Counts "-" before ">" in a comment, "]" before ">" in CDATA.
  size_t run_ = 0;
  std::string bang_;
  std::string raw_end_;  // "</script" while inside a script
  size_t raw_matched_ = 0;
  bool in_head_ = false;
  // Open `object` elements inside one that shows a picture, itself
  // counted: their content is fallback, not shown.
  size_t hidden_ = 0;
};

void Scanner::Feed(char c, uint64_t raw) {
  switch (state_) {
    case State::kText:
      if (c == '<') state_ = State::kTagOpen;
      return;
    case State::kTagOpen:
      name_.clear();
      name_long_ = false;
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
      } else if (c != '<') {
        state_ = State::kText;
      }
      return;
    case State::kStartName:
      if (IsSpace(c) || c == '/' || c == '>') {
        StartTag();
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
        EndTag();
        state_ = State::kText;
      }
      return;
    case State::kBang: {
      bang_ += c;
      constexpr std::string_view kComment = "--";
      constexpr std::string_view kCData = "[CDATA[";
      if (bang_ == kComment) {
        run_ = 0;
        state_ = State::kComment;
      } else if (bang_ == kCData) {
        run_ = 0;
        state_ = State::kCData;
      } else if (!kComment.starts_with(bang_) && !kCData.starts_with(bang_)) {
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
          state_ = State::kEndRest;
          Feed(c, raw);
          return;
        }
        raw_matched_ = 0;
      }
      if (Lower(c) == raw_end_[raw_matched_]) {
        ++raw_matched_;
      } else {
        raw_matched_ = c == '<' ? 1 : 0;
      }
      return;
  }
}

void Scanner::FeedRun(std::string_view data, uint64_t raw) {
  size_t i = 0;
  while (i < data.size()) {
    char wanted = 0;
    if (state_ == State::kText) {
      wanted = '<';
    } else if (state_ == State::kQuoted && which_ == Which::kNone) {
      wanted = quote_;
    } else if (state_ == State::kSkipTag) {
      wanted = '>';
    }
    if (wanted != 0) {
      const void* at = std::memchr(data.data() + i, wanted, data.size() - i);
      if (at == nullptr) return;
      i = static_cast<size_t>(static_cast<const char*>(at) - data.data());
    }
    Feed(data[i], raw + i);
    ++i;
  }
}

void Scanner::StartTag() {
  const std::string_view local = name_long_ ? "" : Local(name_);
  wanted_ = local == "img" || local == "image" || local == "object" ||
            local == "embed" || local == "input";
  if (!wanted_) return;
  src_.Clear();
  data_.Clear();
  href_.Clear();
  prefixed_href_.Clear();
  type_.clear();
  type_set_ = false;
}

void Scanner::StartValue(uint64_t raw) {
  slot_ = nullptr;
  which_ = Which::kNone;
  if (!wanted_ || attr_long_) return;
  const std::string_view local = Local(attr_);
  const bool prefixed = local.size() != attr_.size();
  // The first of an attribute given twice counts.
  if (local == "src" && !prefixed) {
    if (!src_.set) slot_ = &src_;
  } else if (local == "data" && !prefixed) {
    if (!data_.set) slot_ = &data_;
  } else if (local == "href") {
    Slot& slot = prefixed ? prefixed_href_ : href_;
    if (!slot.set) slot_ = &slot;
  } else if (local == "type" && !prefixed && !type_set_) {
    which_ = Which::kType;
    type_set_ = true;
  }
  if (slot_ != nullptr) {
    slot_->Clear();
    slot_->raw_offset = raw;
    which_ = Which::kSlot;
  }
}

void Scanner::ValueByte(char c) {
  if (which_ == Which::kNone) return;
  decoder_.Put(c, [this](char d) {
    if (slot_ != nullptr) {
      slot_->Add(d);
    } else if (type_.size() < kMaxKeptType) {
      type_ += d;
    }
  });
}

void Scanner::EndValue(uint64_t raw) {
  if (which_ == Which::kNone) return;
  decoder_.Finish([this](char d) {
    if (slot_ != nullptr) {
      slot_->Add(d);
    } else if (type_.size() < kMaxKeptType) {
      type_ += d;
    }
  });
  if (slot_ != nullptr) {
    slot_->set = true;
    slot_->raw_length = raw - slot_->raw_offset;
  }
  which_ = Which::kNone;
  slot_ = nullptr;
}

bool Scanner::Report(PictureElement element, const Slot& slot) {
  if (!slot.set) return false;
  PictureReference reference{.element = element,
                             .value = slot.value,
                             .length = slot.length,
                             .hash = slot.hash,
                             .type = type_,
                             .raw_offset = slot.raw_offset,
                             .raw_length = slot.raw_length,
                             .encoding = encoding_};
  return visit_(reference);
}

void Scanner::EndStartTag(bool self_closing) {
  state_ = State::kText;
  const std::string local(name_long_ ? "" : Local(name_));
  if (local == "head") {
    in_head_ = !self_closing;
  } else if (local == "body") {
    in_head_ = false;
  } else if ((local == "script" || local == "style") && !self_closing) {
    raw_end_ = "</" + local;
    raw_matched_ = 0;
    state_ = State::kRawText;
  }
  if (!wanted_ || in_head_) return;
  wanted_ = false;
  if (hidden_ > 0) {
    if (local == "object" && !self_closing) ++hidden_;
    return;
  }
  if (local == "img") {
    Report(PictureElement::kImg, src_);
  } else if (local == "image") {
    Report(PictureElement::kImage, href_.set ? href_ : prefixed_href_);
  } else if (local == "object") {
    if (Report(PictureElement::kObject, data_) && !self_closing) hidden_ = 1;
  } else if (local == "embed") {
    Report(PictureElement::kEmbed, src_);
  } else if (local == "input") {
    std::string type;
    for (char c : type_) {
      if (!IsSpace(c)) type += Lower(c);
    }
    if (type == "image") Report(PictureElement::kInput, src_);
  }
}

void Scanner::EndTag() {
  const std::string_view local = name_long_ ? "" : Local(name_);
  if (local == "head") {
    in_head_ = false;
  } else if (local == "object" && hidden_ > 0) {
    --hidden_;
  }
}

Result<void> Read(const RawSource& source, const PictureVisitor& visit,
                  size_t buffer_size) {
  char head[4];
  auto got = source.Read(head, sizeof head, 0);
  if (!got) return std::unexpected(got.error());
  const auto [encoding, bom] = Sniff(std::string_view(head, *got));
  Scanner scanner(visit, encoding);
  if (encoding != Encoding::kUtf8) {
    return Decode(source, encoding, bom, UINT64_MAX, buffer_size,
                  [&](char c, uint64_t raw) { scanner.Feed(c, raw); });
  }
  std::string buffer;
  ResizeForOverwrite(buffer, std::max<size_t>(buffer_size, 1));
  for (uint64_t offset = bom;;) {
    auto read = source.Read(buffer.data(), buffer.size(), offset);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) return {};
    scanner.FeedRun(std::string_view(buffer.data(), *read), offset);
    offset += *read;
  }
}

Result<void> ReadBack(const RawSource& source,
                      const PictureReference& reference,
                      const ReferenceSink& sink) {
  std::string piece;
  ValueDecoder decoder;
  Result<void> failed;
  auto out = [&](char c) {
    piece += c;
    if (piece.size() == kReferenceReadBackPiece) {
      if (failed) failed = sink(piece);
      piece.clear();
    }
  };
  auto read = Decode(source, reference.encoding, reference.raw_offset,
                     reference.raw_offset + reference.raw_length,
                     kReferenceReadBackPiece,
                     [&](char c, uint64_t) { decoder.Put(c, out); });
  if (!read) return read;
  decoder.Finish(out);
  if (!failed) return failed;
  if (!piece.empty()) return sink(piece);
  return {};
}

}  // namespace

void ReadPictures(std::string_view doc, const PictureVisitor& visit) {
  (void)Read(RawSource{.doc = doc}, visit, 64 * 1024);
}

Result<void> ReadPictures(const File& file, const PictureVisitor& visit,
                          size_t buffer_size) {
  return Read(RawSource{.doc = {}, .file = &file}, visit, buffer_size);
}

Result<void> ReadReferenceBack(std::string_view doc,
                               const PictureReference& reference,
                               const ReferenceSink& sink) {
  return ReadBack(RawSource{.doc = doc}, reference, sink);
}

Result<void> ReadReferenceBack(const File& file,
                               const PictureReference& reference,
                               const ReferenceSink& sink) {
  return ReadBack(RawSource{.doc = {}, .file = &file}, reference, sink);
}

}  // namespace inkbinder::epub
