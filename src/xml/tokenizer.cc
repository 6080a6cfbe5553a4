#include "xml/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/buffer.h"
#include "base/utf8.h"
#include "xml/chars.h"
#include "xml/references.h"

namespace inkbinder::xml {
namespace {

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCommentOpen = "<!--";

// Of a name that need not be kept whole, the filter may be asked about as
// much as is kept for a message.
static_assert(kMaxFilteredAttrName < kQuotedHeadBytes);

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of pseudo-attribute NAME in the content of an XML declaration,
// recognised only in the form NAME="value" or NAME='value': the first
// "NAME=" followed by a quote, up to the next such quote. Empty when absent,
// written otherwise or left open. The content is fed byte by byte; of a
// long value only as much is kept as a message quotes.
class PseudoAttr {
 public:
  explicit PseudoAttr(std::string_view key) : key_(key) {}

  void Feed(char c) {
    switch (state_) {
      case State::kDone:
        return;
      case State::kValue:
        if (c == quote_) {
          state_ = State::kDone;
        } else {
          if (length_ < kQuotedHeadBytes) value_.push_back(c);
          ++length_;
        }
        return;
      case State::kAfterKey:
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = State::kValue;
          return;
        }
        state_ = State::kSearch;  // the search goes on from this byte
        matched_ = 0;
        break;
      case State::kSearch:
        break;
    }
    // The keys ("version=", "encoding=") have no prefix that is also a
    // suffix, so a mismatch can only restart a match at this byte.
    if (c == key_[matched_]) {
      ++matched_;
    } else {
      matched_ = c == key_[0] ? 1 : 0;
    }
    if (matched_ == key_.size()) state_ = State::kAfterKey;
  }

  // The value once the whole content has been fed.
  Excerpt value() const {
    if (state_ != State::kDone) return Excerpt(std::string_view());
    return Excerpt(value_, length_);
  }

 private:
  enum class State { kSearch, kAfterKey, kValue, kDone };
  std::string_view key_;
  State state_ = State::kSearch;
  size_t matched_ = 0;
  char quote_ = 0;
  std::string value_;
  uint64_t length_ = 0;
};

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Token tokenOf(TokenKind kind) {
  Token token;
  token.kind = kind;
  return token;
}

// Bytes that character data and attribute values take as they are, with
// nothing to decode or check: ASCII text other than markup, references,
// quotes, "]" (of "]]>") and CR (line ends are normalised).
constexpr bool isPlainText(char c) {
  const auto b = static_cast<uint8_t>(c);
  if (b >= 0x80) return false;
  if (b < 0x20) return c == '\t' || c == '\n';
  return c != '<' && c != '&' && c != '"' && c != '\'' && c != ']';
}

// The length of the run of bytes at the start of `s` that `Pred` (a
// lambda without captures) accepts, looked up in a table made of it once.
template <typename Pred>
size_t runLength(std::string_view s, Pred) {
  static constexpr std::array<bool, 256> kAccepted = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = Pred{}(static_cast<char>(b));
    return table;
  }();
  size_t k = 0;
  while (k < s.size() && kAccepted[static_cast<uint8_t>(s[k])]) ++k;
  return k;
}

// `qualified` split at its first colon, as Name says.
Name splitName(std::string_view qualified) {
  Name name;
  name.local = qualified;
  name.qualified = qualified;
  size_t colon = qualified.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      colon + 1 < qualified.size()) {
    name.prefix = qualified.substr(0, colon);
    name.local = qualified.substr(colon + 1);
  }
  return name;
}

}  // namespace

std::optional<std::string_view> Token::AttrValue(std::string_view local) const {
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
    if (it->name.local == local) return it->value;
  }
  return std::nullopt;
}

void Tokenizer::OpenElements::AppendTrailer(size_t count, size_t name_size) {
  stack_.resize(end_);
  for (size_t n : {count, name_size}) {
    // Least significant group last, so that a reader going backwards meets
    // it first; every group but the most significant has the high bit set.
    char groups[10];
    size_t used = 0;
    do {
      groups[used++] = static_cast<char>(n & 0x7F);
      n >>= 7;
    } while (n != 0);
    for (size_t i = 0; i + 1 < used; ++i) groups[i] |= static_cast<char>(0x80);
    for (size_t i = used; i > 0; --i) stack_ += groups[i - 1];
  }
  end_ = stack_.size();
}

Tokenizer::OpenElements::Trailer Tokenizer::OpenElements::ReadTrailer() const {
  size_t pos = end_;
  auto read = [&] {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(stack_[--pos]);
      n |= static_cast<size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return n;
    }
  };
  const size_t name_size = read();
  const size_t count = read();
  return {count, name_size, end_ - pos};
}

std::string* Tokenizer::OpenElements::Tail() {
  stack_.resize(end_);
  return &stack_;
}

void Tokenizer::OpenElements::PushAppended() {
  const size_t start = end_;
  const size_t name_size = stack_.size() - start;
  ++size_;
  if (size_ > 1 && Top() == std::string_view(stack_).substr(start)) {
    const Trailer t = ReadTrailer();
    end_ -= t.bytes;
    AppendTrailer(t.count + 1, t.name_size);
    return;
  }
  end_ = stack_.size();
  AppendTrailer(1, name_size);
}

void Tokenizer::OpenElements::Push(std::string_view name) {
  if (!empty() && Top() == name) {
    ++size_;
    const Trailer t = ReadTrailer();
    end_ -= t.bytes;
    AppendTrailer(t.count + 1, t.name_size);
    return;
  }
  Tail()->append(name);
  PushAppended();
}

// The name stays in stack_ until Tail() is next called, so that the end
// tag's token can point to it.
void Tokenizer::OpenElements::Pop() {
  const Trailer t = ReadTrailer();
  --size_;
  end_ -= t.bytes;
  if (t.count > 1) {
    AppendTrailer(t.count - 1, t.name_size);
  } else {
    end_ -= t.name_size;
  }
}

std::string_view Tokenizer::OpenElements::Top() const {
  const Trailer t = ReadTrailer();
  return std::string_view(stack_).substr(end_ - t.bytes - t.name_size,
                                         t.name_size);
}

Result<Token> Tokenizer::Next() {
  if (error_) return std::unexpected(*error_);
  Result<Token> token = next();
  // A failed read ends the input early; what the tokenizer made of that
  // end does not count.
  if (in_.error()) token = std::unexpected(*in_.error());
  if (!token) error_ = token.error();
  return token;
}

Result<Token> Tokenizer::next() {
  if (pendingEnd_) {
    Token token = tokenOf(TokenKind::kEndElement);
    token.name = *pendingEnd_;
    pendingEnd_.reset();
    open_.Pop();
    rootClosed_ = open_.empty();
    return token;
  }
  if (rootClosed_) return Token{};
  const std::string_view ahead = in_.Peek(2);
  if (ahead.empty()) {
    if (!open_.empty()) return syntaxError("unexpected EOF");
    return Token{};
  }
  if (ahead[0] != '<') return readText();
  if (ahead.size() < 2) {
    skipToEnd();
    return syntaxError("unexpected EOF");
  }
  switch (ahead[1]) {
    case '/':
      return readEndTag();
    case '?':
      return readProcInst();
    case '!':
      if (startsWith("<!-")) return readComment();
      if (startsWith("<![")) return readCData();
      return readDirective();
    default:
      return readStartTag();
  }
}

Result<Token> Tokenizer::readText() {
  Token token = tokenOf(TokenKind::kCharData);
  if (auto ok = readChars('<', keepText() ? &token.data : nullptr); !ok) {
    return std::unexpected(ok.error());
  }
  return token;
}

Result<void> Tokenizer::readChars(char stop, std::string* out) {
  for (;;) {
    std::string_view w = in_.Peek(1);
    if (w.empty()) break;
    if (const size_t k = runLength(w, [](char c) { return isPlainText(c); });
        k > 0) {
      if (out != nullptr) out->append(w.substr(0, k));
      in_.Skip(k);
      continue;
    }
    const char c = w[0];
    if (c == stop) return {};
    if (c == '<') return syntaxError("unescaped < inside quoted string");
    if (c == '&') {
      // A reference holds no line end, so its errors are reported on the
      // line of the position it leaves, whichever byte of it they concern.
      auto fault = ReadReference(in_, out);
      if (!fault) return std::unexpected(fault.error());
      if (*fault) return syntaxError(**fault);
      continue;
    }
    if (c == '\r') {
      if (out != nullptr) out->push_back('\n');
      in_.Skip(1);
      if (startsWith("\n")) in_.Skip(1);
      continue;
    }
    if (c == ']' && stop == '<' && startsWith("]]>")) {
      return syntaxError("unescaped ]]> not in CDATA section");
    }
    const auto ch = peekChar(/*xmlCharsOnly=*/true);
    if (!ch) return std::unexpected(ch.error());
    if (out != nullptr) out->append(*ch);
    in_.Skip(ch->size());
  }
  if (stop != '<') return syntaxError("unexpected EOF");
  return {};
}

// Names hold no line end: their errors are reported on the line of the
// current position, once the whole name has been read.
Result<Tokenizer::ReadName> Tokenizer::readName(
    std::string_view what, std::string* store, bool whole,
    const std::string_view* expect) {
  const uint64_t start = in_.Offset();
  if (in_.in_memory()) store = nullptr;
  const size_t stored = store != nullptr ? store->size() : 0;
  uint64_t length = 0;
  bool matches = expect != nullptr;
  enum class Fault { kNone, kUtf8, kName } fault = Fault::kNone;
  for (;;) {
    const std::string_view w = in_.Peek(4);
    if (w.empty() || !IsNameByte(w[0])) break;
    size_t n;
    if (fault != Fault::kNone) {
      n = runLength(w, [](char c) { return IsNameByte(c); });
    } else if (static_cast<uint8_t>(w[0]) < 0x80) {
      const char c = w[0];
      if (length == 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.')) {
        fault = Fault::kName;
      }
      n = runLength(w, [](char c) {
        return IsNameByte(c) && static_cast<uint8_t>(c) < 0x80;
      });
    } else {
      // The bytes after a name are ASCII, so a character cut short by its
      // end fails here as it would on its own.
      const utf8::Decoded d = utf8::DecodeRune(w);
      n = d.size;  // 1 for an invalid sequence
      if (!d.valid) {
        fault = Fault::kUtf8;
      } else if (!IsXmlChar(d.rune)) {
        fault = Fault::kName;
      }
    }
    const std::string_view bytes = w.substr(0, n);
    if (store != nullptr && length < kQuotedHeadBytes) {
      store->append(
          bytes.substr(0, static_cast<size_t>(kQuotedHeadBytes - length)));
    }
    if (matches) {
      matches = length <= expect->size() &&
                expect->substr(static_cast<size_t>(length)).starts_with(bytes);
    }
    length += n;
    in_.Skip(n);
  }
  if (length == 0) {
    if (in_.Peek(1).empty()) return syntaxError("unexpected EOF");
    return syntaxError(what);
  }
  if (fault == Fault::kNone && store != nullptr && whole &&
      length > kQuotedHeadBytes) {
    // Its first bytes are in place; the rest is read back.
    const size_t rest = static_cast<size_t>(length - kQuotedHeadBytes);
    const size_t at = store->size();
    ResizeForOverwrite(*store, at + rest);
    auto read =
        in_.ReadBack(start + kQuotedHeadBytes, rest, store->data() + at);
    if (!read) return std::unexpected(read.error());
  }
  ReadName name;
  name.length = length;
  name.matches = matches && length == expect->size();
  if (store != nullptr) {
    name.head = std::string_view(*store).substr(stored);
  } else if (in_.in_memory()) {
    // In memory, the window is the whole document and starts at offset 0.
    name.head = std::string_view(in_.Window().data() - in_.Offset() + start,
                                 static_cast<size_t>(length));
  }
  if (fault == Fault::kUtf8) return syntaxError("invalid UTF-8");
  if (fault == Fault::kName) return invalidName(name);
  return name;
}

std::unexpected<Error> Tokenizer::invalidName(const ReadName& name) {
  std::string reason = "invalid XML name: ";
  AppendExcerpt(&reason, Excerpt(name.head, name.length));
  return syntaxError(reason);
}

void Tokenizer::skipSpace() {
  for (;;) {
    const std::string_view w = in_.Peek(1);
    if (w.empty()) return;
    const size_t k = runLength(w, [](char c) { return isSpace(c); });
    in_.Skip(k);
    if (k < w.size()) return;
  }
}

// Used where the rest of the document is a few bytes at most.
void Tokenizer::skipToEnd() {
  do {
    in_.Skip(in_.Window().size());
  } while (in_.Fill());
}

// Read from a file, the element's name goes straight to where it stays
// while the element is open.
Result<Token> Tokenizer::readStartTag() {
  in_.Skip(1);  // '<'
  Token token = tokenOf(TokenKind::kStartElement);
  auto name = readName("expected element name after <", open_.Tail(), true);
  if (!name) return std::unexpected(name.error());
  token.name = splitName(name->head);
  attrNames_.clear();
  bool selfClosing = false;
  for (;;) {
    skipSpace();
    std::string_view w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    if (w[0] == '>') {
      in_.Skip(1);
      break;
    }
    if (w[0] == '/') {
      in_.Skip(1);
      w = in_.Peek(1);
      if (w.empty()) return syntaxError("unexpected EOF");
      if (w[0] != '>') return syntaxError("expected /> in element");
      in_.Skip(1);
      selfClosing = true;
      break;
    }
    // Outside Keep::everything only names the filter may be asked about
    // are stored whole.
    scratch_.clear();
    auto attrName = readName("expected attribute name in element", &scratch_,
                             keep_.everything);
    if (!attrName) return std::unexpected(attrName.error());
    Attr attr;
    attr.name = splitName(attrName->head);
    const bool keep =
        keep_.everything ||
        (keep_.attrs != nullptr && attrName->length <= kMaxFilteredAttrName &&
         keep_.attrs(token.name.local, attr.name.local));
    std::unique_ptr<std::string> owned;
    if (keep && !in_.in_memory()) {
      owned = std::make_unique<std::string>(std::move(scratch_));
      attr.name = splitName(*owned);
    }
    skipSpace();
    w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    if (w[0] != '=') {
      return syntaxError("attribute name without = in element");
    }
    in_.Skip(1);
    skipSpace();
    w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    const char q = w[0];
    if (q != '"' && q != '\'') {
      return syntaxError("unquoted or missing attribute value in element");
    }
    in_.Skip(1);
    if (auto ok = readChars(q, keep ? &attr.value : nullptr); !ok) {
      return std::unexpected(ok.error());
    }
    in_.Skip(1);  // closing quote
    if (!keep) continue;
    if (!keep_.everything) {
      // Only the last attribute of a local name is ever looked up.
      for (size_t i = 0; i < token.attrs.size(); ++i) {
        if (token.attrs[i].name.local != attr.name.local) continue;
        token.attrs.erase(token.attrs.begin() + i);
        if (owned) attrNames_.erase(attrNames_.begin() + i);
        break;
      }
    }
    token.attrs.push_back(std::move(attr));
    if (owned) attrNames_.push_back(std::move(owned));
  }
  if (in_.in_memory()) {
    open_.Push(token.name.qualified);
  } else {
    open_.PushAppended();
    token.name = splitName(open_.Top());
  }
  if (selfClosing) pendingEnd_ = token.name;
  return token;
}

// The name is compared with the open element's as it is read; only as
// much of it is stored as a message quotes. Read from a file, the token
// points to the open element's name.
Result<Token> Tokenizer::readEndTag() {
  in_.Skip(2);  // "</"
  Token token = tokenOf(TokenKind::kEndElement);
  const std::string_view top = open_.empty() ? "" : open_.Top();
  scratch_.clear();
  auto name = readName("expected element name after </", &scratch_, false,
                       open_.empty() ? nullptr : &top);
  if (!name) return std::unexpected(name.error());
  const Excerpt quoted(name->head, name->length);
  skipSpace();
  const std::string_view w = in_.Peek(1);
  if (w.empty()) return syntaxError("unexpected EOF");
  if (w[0] != '>') {
    return syntaxError("invalid characters between </" + ExcerptText(quoted) +
                       " and >");
  }
  in_.Skip(1);
  if (open_.empty()) {
    return syntaxError("unexpected end element </" + ExcerptText(quoted) + ">");
  }
  if (!name->matches) {
    const auto [topLimit, nameLimit] =
        SplitExcerptLimit(ExcerptWidth(top), ExcerptWidth(quoted));
    return syntaxError("element <" + ExcerptText(top, topLimit) +
                       "> closed by </" + ExcerptText(quoted, nameLimit) + ">");
  }
  token.name = splitName(in_.in_memory() ? name->head : top);
  open_.Pop();
  rootClosed_ = open_.empty();
  return token;
}

Result<Token> Tokenizer::readProcInst() {
  in_.Skip(2);  // "<?"
  Token token = tokenOf(TokenKind::kProcInst);
  tagName_.clear();
  auto target =
      readName("expected target name after <?", &tagName_, keep_.everything);
  if (!target) return std::unexpected(target.error());
  if (keep_.everything || target->length <= kMaxQuotedBytes) {
    token.name = splitName(target->head);
  }
  skipSpace();
  std::string* out = keep_.everything ? &token.data : nullptr;
  // The XML declaration is checked whether or not its text is kept.
  const bool declaration = target->length == 3 && target->head == "xml";
  PseudoAttr version("version="), encoding("encoding=");
  const auto content = [&](std::string_view bytes) {
    if (out != nullptr) out->append(bytes);
    if (!declaration) return;
    for (char c : bytes) {
      version.Feed(c);
      encoding.Feed(c);
    }
  };
  for (;;) {
    std::string_view w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    const size_t k = runLength(
        w, [](char c) { return static_cast<uint8_t>(c) < 0x80 && c != '?'; });
    if (k > 0) {
      content(w.substr(0, k));
      in_.Skip(k);
      continue;
    }
    if (startsWith("?>")) break;
    const auto ch = peekChar(/*xmlCharsOnly=*/false);
    if (!ch) return std::unexpected(ch.error());
    content(*ch);
    in_.Skip(ch->size());
  }
  in_.Skip(2);
  if (declaration) {
    // A value is held whole when it is short enough to compare.
    const Excerpt v = version.value();
    if (v.length != 0 && !(v.length == 3 && v.head == "1.0")) {
      return Fail("xml: unsupported version " + QuotedExcerpt(v) +
                  "; only version 1.0 is supported");
    }
    const Excerpt e = encoding.value();
    if (e.length != 0 &&
        !(e.length == 5 && equalsIgnoreAsciiCase(e.head, "utf-8"))) {
      return Fail("xml: encoding " + QuotedExcerpt(e) +
                  " declared but no character-set converter is available");
    }
  }
  return token;
}

Result<Token> Tokenizer::readComment() {
  if (!startsWith(kCommentOpen)) {
    if (in_.Peek(kCommentOpen.size()).size() < kCommentOpen.size()) {
      skipToEnd();
      return syntaxError("unexpected EOF");
    }
    in_.Skip(3);
    return syntaxError("invalid sequence <!- not part of <!--");
  }
  in_.Skip(kCommentOpen.size());
  Token token = tokenOf(TokenKind::kComment);
  std::string* out = keep_.everything ? &token.data : nullptr;
  for (;;) {
    std::string_view w = in_.Peek(1);
    if (w.empty()) break;
    const size_t k = runLength(
        w, [](char c) { return static_cast<uint8_t>(c) < 0x80 && c != '-'; });
    if (k > 0) {
      if (out != nullptr) out->append(w.substr(0, k));
      in_.Skip(k);
      continue;
    }
    if (startsWith("--")) {
      w = in_.Peek(3);
      if (w.size() < 3) break;
      if (w[2] != '>') {
        return syntaxError("invalid sequence \"--\" not allowed in comments");
      }
      in_.Skip(3);
      return token;
    }
    const auto ch = peekChar(/*xmlCharsOnly=*/false);
    if (!ch) return std::unexpected(ch.error());
    if (out != nullptr) out->append(*ch);
    in_.Skip(ch->size());
  }
  skipToEnd();
  return syntaxError("unexpected EOF");
}

Result<Token> Tokenizer::readCData() {
  if (!startsWith(kCDataOpen)) {
    if (kCDataOpen.starts_with(in_.Peek(kCDataOpen.size()))) {
      skipToEnd();
      return syntaxError("unexpected EOF");
    }
    return syntaxError("invalid <![ sequence");
  }
  in_.Skip(kCDataOpen.size());
  Token token = tokenOf(TokenKind::kCharData);
  token.cdata = true;
  std::string* out = keepText() ? &token.data : nullptr;
  for (;;) {
    std::string_view w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    const size_t k = runLength(w, [](char c) {
      const auto b = static_cast<uint8_t>(c);
      return (b >= 0x20 && b < 0x80 && c != ']') || c == '\t' || c == '\n';
    });
    if (k > 0) {
      if (out != nullptr) out->append(w.substr(0, k));
      in_.Skip(k);
      continue;
    }
    if (startsWith("]]>")) break;
    w = in_.Peek(4);
    if (w[0] == '\r') {
      if (out != nullptr) out->push_back('\n');
      in_.Skip(1);
      if (startsWith("\n")) in_.Skip(1);
      continue;
    }
    const auto ch = peekChar(/*xmlCharsOnly=*/true);
    if (!ch) return std::unexpected(ch.error());
    if (out != nullptr) out->append(*ch);
    in_.Skip(ch->size());
  }
  in_.Skip(3);
  return token;
}

// <!DOCTYPE ...> and the like: kept as raw text up to the '>' that closes
// it. Quoted strings and nested <...> (an internal subset) do not end it;
// comments inside are replaced by a space.
Result<Token> Tokenizer::readDirective() {
  in_.Skip(2);  // "<!"
  Token token = tokenOf(TokenKind::kDirective);
  std::string* out = keep_.everything ? &token.data : nullptr;
  char inQuote = 0;
  int depth = 0;
  for (;;) {
    std::string_view w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    // Bytes that change nothing here are taken in runs.
    const size_t k = runLength(w, [](char c) {
      return static_cast<uint8_t>(c) < 0x80 && c != '"' && c != '\'' &&
             c != '<' && c != '>';
    });
    if (k > 0) {
      if (out != nullptr) out->append(w.substr(0, k));
      in_.Skip(k);
      continue;
    }
    const char c = w[0];
    if (inQuote == 0 && depth == 0 && c == '>') {
      in_.Skip(1);
      return token;
    }
    if (inQuote != 0) {
      if (c == inQuote) inQuote = 0;
    } else if (c == '"' || c == '\'') {
      inQuote = c;
    } else if (c == '>') {
      --depth;
    } else if (c == '<') {
      if (startsWith(kCommentOpen)) {
        in_.Skip(kCommentOpen.size());
        if (auto ok = skipDirectiveComment(); !ok) {
          return std::unexpected(ok.error());
        }
        if (out != nullptr) out->push_back(' ');
        continue;
      }
      ++depth;
    }
    const auto ch = peekChar(/*xmlCharsOnly=*/false);
    if (!ch) return std::unexpected(ch.error());
    if (out != nullptr) out->append(*ch);
    in_.Skip(ch->size());
  }
}

// A comment inside a directive, after its "<!--": checked for UTF-8 like
// everything else, then dropped. A bad byte counts only once the comment
// is known to end; before that, the end of the input is the error.
Result<void> Tokenizer::skipDirectiveComment() {
  std::optional<size_t> badLine;
  for (;;) {
    std::string_view w = in_.Peek(1);
    if (w.empty()) return syntaxError("unexpected EOF");
    const size_t k = runLength(
        w, [](char c) { return static_cast<uint8_t>(c) < 0x80 && c != '-'; });
    if (k > 0) {
      in_.Skip(k);
      continue;
    }
    if (startsWith("-->")) break;
    w = in_.Peek(4);
    size_t len = 1;
    if (!badLine && static_cast<uint8_t>(w[0]) >= 0x80) {
      const utf8::Decoded d = utf8::DecodeRune(w);
      len = d.size;  // 1 for an invalid sequence
      if (!d.valid) {
        badLine = in_.Line();
      }
    }
    in_.Skip(len);
  }
  if (badLine) return syntaxErrorOnLine(*badLine, "invalid UTF-8");
  in_.Skip(3);
  return {};
}

Result<std::string_view> Tokenizer::peekChar(bool xmlCharsOnly) {
  const std::string_view w = in_.Peek(4);
  const utf8::Decoded d = utf8::DecodeRune(w);
  if (!d.valid) return syntaxError("invalid UTF-8");
  if (xmlCharsOnly && !IsXmlChar(d.rune)) {
    return syntaxError(IllegalCharacter(d.rune));
  }
  return w.substr(0, d.size);
}

std::unexpected<Error> Tokenizer::syntaxError(std::string_view reason) {
  return syntaxErrorOnLine(in_.Line(), reason);
}

std::unexpected<Error> Tokenizer::syntaxErrorOnLine(
    size_t line, std::string_view reason) const {
  return Fail("XML syntax error on line " + std::to_string(line) + ": " +
              std::string(reason));
}

Result<std::vector<Token>> TokenizeAll(std::string_view doc) {
  Tokenizer tokenizer(doc);
  std::vector<Token> tokens;
  for (;;) {
    auto token = tokenizer.Next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd) return tokens;
    tokens.push_back(std::move(*token));
  }
}

}  // namespace inkbinder::xml
