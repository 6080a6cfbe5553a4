#include "xml/tokenizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace inkbinder::xml {
namespace {

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCommentOpen = "<!--";

// Decodes the UTF-8 sequence at s[i] into *r and returns its length, or 0
// when the bytes there are not valid UTF-8 (truncated or overlong
// sequences, surrogates and values above U+10FFFF included).
size_t decodeRune(std::string_view s, size_t i, char32_t* r) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    *r = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, *r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *r = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *r = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    *r = (*r << 6) | (byte(k) & 0x3F);
  }
  if (*r < min || *r > 0x10FFFF || (*r >= 0xD800 && *r <= 0xDFFF)) return 0;
  return len;
}

// The characters XML 1.0 allows in a document.
bool isXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

void appendUtf8(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// "illegal character code U+0001": at least four upper-case hex digits.
std::string illegalCharacter(char32_t r) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "illegal character code U+%04X",
                static_cast<unsigned>(r));
  return buf;
}

// Bytes that may appear in a name; everything non-ASCII is let through
// here and checked as UTF-8 afterwards.
bool isNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' ||
         c == '-' || static_cast<uint8_t>(c) >= 0x80;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text a reader would see for `s` in a quoted literal: "1.1" with
// quotes, backslashes and control characters escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x",
                        static_cast<unsigned>(static_cast<uint8_t>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The value of pseudo-attribute `name` in the content of an XML
// declaration, recognised only in the form name="value" or name='value';
// empty when absent or written otherwise.
std::string_view pseudoAttr(std::string_view content, std::string_view name) {
  std::string key = std::string(name) + "=";
  size_t from = 0;
  for (;;) {
    size_t k = content.find(key, from);
    if (k == std::string_view::npos || k + key.size() >= content.size()) {
      return {};
    }
    size_t start = k + key.size();
    char q = content[start];
    if (q == '"' || q == '\'') {
      size_t end = content.find(q, start + 1);
      if (end == std::string_view::npos) return {};
      return content.substr(start + 1, end - start - 1);
    }
    from = start;
  }
}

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

}  // namespace

std::optional<std::string_view> Token::AttrValue(std::string_view local) const {
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
    if (it->name.local == local) return it->value;
  }
  return std::nullopt;
}

Result<Token> Tokenizer::Next() {
  if (error_) return std::unexpected(*error_);
  Result<Token> token = next();
  if (!token) error_ = token.error();
  return token;
}

Result<Token> Tokenizer::next() {
  if (pendingEnd_) {
    Token token = tokenOf(TokenKind::kEndElement);
    token.name = *pendingEnd_;
    pendingEnd_.reset();
    open_.pop_back();
    rootClosed_ = open_.empty();
    return token;
  }
  if (rootClosed_) return Token{};
  if (pos_ >= doc_.size()) {
    if (!open_.empty()) return syntaxError("unexpected EOF");
    return Token{};
  }
  if (doc_[pos_] != '<') return readText();
  if (pos_ + 1 >= doc_.size()) {
    pos_ = doc_.size();
    return syntaxError("unexpected EOF");
  }
  switch (doc_[pos_ + 1]) {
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
  if (auto ok = readChars('<', &token.data); !ok) {
    return std::unexpected(ok.error());
  }
  return token;
}

Result<void> Tokenizer::readChars(char stop, std::string* out) {
  while (pos_ < doc_.size()) {
    const char c = doc_[pos_];
    if (c == stop) return {};
    if (c == '<') return syntaxError("unescaped < inside quoted string");
    if (c == '&') {
      if (auto ok = readReference(out); !ok) return ok;
      continue;
    }
    if (c == '\r') {
      out->push_back('\n');
      ++pos_;
      if (pos_ < doc_.size() && doc_[pos_] == '\n') ++pos_;
      continue;
    }
    if (c == ']' && stop == '<' && startsWith("]]>")) {
      return syntaxError("unescaped ]]> not in CDATA section");
    }
    char32_t r;
    size_t len = decodeRune(doc_, pos_, &r);
    if (len == 0) return syntaxError("invalid UTF-8");
    if (!isXmlChar(r)) return syntaxError(illegalCharacter(r));
    out->append(doc_.substr(pos_, len));
    pos_ += len;
  }
  if (stop != '<') return syntaxError("unexpected EOF");
  return {};
}

Result<void> Tokenizer::readReference(std::string* out) {
  const size_t start = pos_;  // at '&'
  const auto invalid = [&](bool semicolon) {
    std::string reason = "invalid character entity ";
    reason.append(doc_.substr(start, pos_ - start));
    if (!semicolon) reason += " (no semicolon)";
    return syntaxError(reason);
  };
  ++pos_;
  if (pos_ < doc_.size() && doc_[pos_] == '#') {
    ++pos_;
    int base = 10;
    if (pos_ < doc_.size() && doc_[pos_] == 'x') {
      base = 16;
      ++pos_;
    }
    const size_t digits = pos_;
    char32_t value = 0;
    bool tooBig = false;
    for (int d; pos_ < doc_.size() && (d = digitValue(doc_[pos_], base)) >= 0;
         ++pos_) {
      value = value * base + d;
      if (value > 0x10FFFF) {
        tooBig = true;
        value = 0x10FFFF;  // keeps the product from overflowing
      }
    }
    if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
    if (doc_[pos_] != ';') return invalid(false);
    ++pos_;
    if (pos_ - 1 == digits || tooBig) return invalid(true);
    if (!isXmlChar(value)) return syntaxErrorAt(start, illegalCharacter(value));
    appendUtf8(out, value);
    return {};
  }
  const size_t nameStart = pos_;
  while (pos_ < doc_.size() && isNameByte(doc_[pos_])) ++pos_;
  if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
  for (size_t i = nameStart; i < pos_;) {
    char32_t r;
    size_t len = decodeRune(doc_, i, &r);
    if (len == 0) return syntaxErrorAt(i, "invalid UTF-8");
    i += len;
  }
  if (doc_[pos_] != ';') return invalid(false);
  const std::string_view name = doc_.substr(nameStart, pos_ - nameStart);
  ++pos_;
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& [entity, c] : kEntities) {
    if (name == entity) {
      out->push_back(c);
      return {};
    }
  }
  return invalid(true);
}

Result<Name> Tokenizer::readName(std::string_view what) {
  const size_t start = pos_;
  while (pos_ < doc_.size() && isNameByte(doc_[pos_])) ++pos_;
  if (pos_ == start) {
    if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
    return syntaxError(what);
  }
  const std::string_view qualified = doc_.substr(start, pos_ - start);
  for (size_t i = start; i < pos_;) {
    char32_t r;
    size_t len = decodeRune(doc_, i, &r);
    if (len == 0) return syntaxErrorAt(i, "invalid UTF-8");
    const bool badFirst =
        i == start && ((r >= '0' && r <= '9') || r == '-' || r == '.');
    if (badFirst || !isXmlChar(r)) {
      return syntaxErrorAt(start,
                           "invalid XML name: " + std::string(qualified));
    }
    i += len;
  }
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

void Tokenizer::skipSpace() {
  while (pos_ < doc_.size() && isSpace(doc_[pos_])) ++pos_;
}

Result<Token> Tokenizer::readStartTag() {
  ++pos_;  // '<'
  Token token = tokenOf(TokenKind::kStartElement);
  auto name = readName("expected element name after <");
  if (!name) return std::unexpected(name.error());
  token.name = *name;
  for (;;) {
    skipSpace();
    if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
    if (doc_[pos_] == '>') {
      ++pos_;
      break;
    }
    if (doc_[pos_] == '/') {
      ++pos_;
      if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
      if (doc_[pos_] != '>') return syntaxError("expected /> in element");
      ++pos_;
      pendingEnd_ = token.name;
      break;
    }
    Attr attr;
    auto attrName = readName("expected attribute name in element");
    if (!attrName) return std::unexpected(attrName.error());
    attr.name = *attrName;
    skipSpace();
    if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
    if (doc_[pos_] != '=') {
      return syntaxError("attribute name without = in element");
    }
    ++pos_;
    skipSpace();
    if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
    const char q = doc_[pos_];
    if (q != '"' && q != '\'') {
      return syntaxError("unquoted or missing attribute value in element");
    }
    ++pos_;
    if (auto ok = readChars(q, &attr.value); !ok) {
      return std::unexpected(ok.error());
    }
    ++pos_;  // closing quote
    token.attrs.push_back(std::move(attr));
  }
  open_.push_back(token.name);
  return token;
}

Result<Token> Tokenizer::readEndTag() {
  pos_ += 2;  // "</"
  Token token = tokenOf(TokenKind::kEndElement);
  auto name = readName("expected element name after </");
  if (!name) return std::unexpected(name.error());
  token.name = *name;
  skipSpace();
  if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
  if (doc_[pos_] != '>') {
    return syntaxError("invalid characters between </" +
                       std::string(name->qualified) + " and >");
  }
  ++pos_;
  if (open_.empty()) {
    return syntaxError("unexpected end element </" +
                       std::string(name->qualified) + ">");
  }
  if (open_.back().qualified != name->qualified) {
    return syntaxError("element <" + std::string(open_.back().qualified) +
                       "> closed by </" + std::string(name->qualified) + ">");
  }
  open_.pop_back();
  rootClosed_ = open_.empty();
  return token;
}

Result<Token> Tokenizer::readProcInst() {
  pos_ += 2;  // "<?"
  Token token = tokenOf(TokenKind::kProcInst);
  auto target = readName("expected target name after <?");
  if (!target) return std::unexpected(target.error());
  token.name = *target;
  skipSpace();
  const size_t end = doc_.find("?>", pos_);
  const size_t stop = end == std::string_view::npos ? doc_.size() : end;
  for (char32_t r; pos_ < stop;) {
    size_t len = decodeRune(doc_, pos_, &r);
    if (len == 0) return syntaxError("invalid UTF-8");
    token.data.append(doc_.substr(pos_, len));
    pos_ += len;
  }
  if (end == std::string_view::npos) return syntaxError("unexpected EOF");
  pos_ += 2;
  if (token.name.qualified == "xml") {
    if (auto ok = checkDeclaration(token.data); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return token;
}

Result<void> Tokenizer::checkDeclaration(std::string_view content) {
  std::string_view version = pseudoAttr(content, "version");
  if (!version.empty() && version != "1.0") {
    return Fail("xml: unsupported version " + quote(version) +
                "; only version 1.0 is supported");
  }
  std::string_view encoding = pseudoAttr(content, "encoding");
  if (!encoding.empty() && !equalsIgnoreAsciiCase(encoding, "utf-8")) {
    return Fail("xml: encoding " + quote(encoding) +
                " declared but no character-set converter is available");
  }
  return {};
}

Result<Token> Tokenizer::readComment() {
  if (!startsWith(kCommentOpen)) {
    if (doc_.size() - pos_ < kCommentOpen.size()) {
      pos_ = doc_.size();
      return syntaxError("unexpected EOF");
    }
    pos_ += 3;
    return syntaxError("invalid sequence <!- not part of <!--");
  }
  pos_ += kCommentOpen.size();
  Token token = tokenOf(TokenKind::kComment);
  const size_t end = doc_.find("--", pos_);
  const size_t stop = end == std::string_view::npos ? doc_.size() : end;
  for (char32_t r; pos_ < stop;) {
    size_t len = decodeRune(doc_, pos_, &r);
    if (len == 0) return syntaxError("invalid UTF-8");
    token.data.append(doc_.substr(pos_, len));
    pos_ += len;
  }
  if (end == std::string_view::npos || end + 2 >= doc_.size()) {
    pos_ = doc_.size();
    return syntaxError("unexpected EOF");
  }
  if (doc_[end + 2] != '>') {
    return syntaxErrorAt(end,
                         "invalid sequence \"--\" not allowed in comments");
  }
  pos_ = end + 3;
  return token;
}

Result<Token> Tokenizer::readCData() {
  if (!startsWith(kCDataOpen)) {
    std::string_view rest = doc_.substr(pos_);
    if (kCDataOpen.starts_with(rest)) {
      pos_ = doc_.size();
      return syntaxError("unexpected EOF");
    }
    return syntaxError("invalid <![ sequence");
  }
  pos_ += kCDataOpen.size();
  Token token = tokenOf(TokenKind::kCharData);
  token.cdata = true;
  const size_t end = doc_.find("]]>", pos_);
  const size_t stop = end == std::string_view::npos ? doc_.size() : end;
  while (pos_ < stop) {
    if (doc_[pos_] == '\r') {
      token.data.push_back('\n');
      ++pos_;
      if (pos_ < stop && doc_[pos_] == '\n') ++pos_;
      continue;
    }
    char32_t r;
    size_t len = decodeRune(doc_, pos_, &r);
    if (len == 0) return syntaxError("invalid UTF-8");
    if (!isXmlChar(r)) return syntaxError(illegalCharacter(r));
    token.data.append(doc_.substr(pos_, len));
    pos_ += len;
  }
  if (end == std::string_view::npos) return syntaxError("unexpected EOF");
  pos_ = end + 3;
  return token;
}

// <!DOCTYPE ...> and the like: kept as raw text up to the '>' that closes
// it. Quoted strings and nested <...> (an internal subset) do not end it;
// comments inside are replaced by a space.
Result<Token> Tokenizer::readDirective() {
  pos_ += 2;  // "<!"
  Token token = tokenOf(TokenKind::kDirective);
  char inQuote = 0;
  int depth = 0;
  for (;;) {
    if (pos_ >= doc_.size()) return syntaxError("unexpected EOF");
    const char c = doc_[pos_];
    if (inQuote == 0 && depth == 0 && c == '>') {
      ++pos_;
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
        size_t end = doc_.find("-->", pos_ + kCommentOpen.size());
        if (end == std::string_view::npos) {
          pos_ = doc_.size();
          return syntaxError("unexpected EOF");
        }
        // Checked for UTF-8 like everything else, then dropped.
        for (size_t i = pos_; i < end;) {
          char32_t r;
          size_t len = decodeRune(doc_, i, &r);
          if (len == 0) return syntaxErrorAt(i, "invalid UTF-8");
          i += len;
        }
        pos_ = end + 3;
        token.data.push_back(' ');
        continue;
      }
      ++depth;
    }
    char32_t r;
    size_t len = decodeRune(doc_, pos_, &r);
    if (len == 0) return syntaxError("invalid UTF-8");
    token.data.append(doc_.substr(pos_, len));
    pos_ += len;
  }
}

std::unexpected<Error> Tokenizer::syntaxError(std::string_view reason) const {
  return syntaxErrorAt(pos_, reason);
}

// Lines end with LF, CR LF or a lone CR, as a reader of the file sees them.
std::unexpected<Error> Tokenizer::syntaxErrorAt(size_t pos,
                                                std::string_view reason) const {
  size_t line = 1;
  const size_t end = std::min(pos, doc_.size());
  for (size_t i = 0; i < end; ++i) {
    if (doc_[i] == '\n' ||
        (doc_[i] == '\r' && (i + 1 >= doc_.size() || doc_[i + 1] != '\n'))) {
      ++line;
    }
  }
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
