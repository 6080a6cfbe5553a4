#include "xml/decoder.h"

namespace inkbinder::xml {

namespace {

bool allAttrs(std::string_view, std::string_view) { return true; }

// Only what Root and the skipping of unwanted parts need: names.
constexpr Keep kNames{.everything = false};

}  // namespace

Result<Token> Decoder::Root(std::string_view want) {
  tokens_.set_keep(kNames);
  for (;;) {
    auto token = tokens_.Next();
    if (!token) return token;
    switch (token->kind) {
      case TokenKind::kEnd:
        return Fail("EOF");
      case TokenKind::kStartElement:
        if (token->name.local != want) {
          return Fail("expected element type <" + std::string(want) +
                      "> but have <" + ExcerptText(token->name.local) + ">");
        }
        return token;
      default:
        break;  // prolog: declarations, comments, white space
    }
  }
}

Result<void> Decoder::Children(
    const std::function<Result<void>(const Token& child)>& visit,
    AttrFilter attrs) {
  const size_t depth = tokens_.depth();
  const Keep children{.everything = false,
                      .attrs = attrs != nullptr ? attrs : allAttrs};
  for (;;) {
    tokens_.set_keep(children);
    auto token = tokens_.Next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd || tokens_.depth() < depth) {
      return {};  // our own end tag
    }
    if (token->kind != TokenKind::kStartElement) continue;
    if (auto ok = visit(*token); !ok) return ok;
    // Skip what the visitor left of the child.
    tokens_.set_keep(kNames);
    while (tokens_.depth() > depth) {
      auto rest = tokens_.Next();
      if (!rest) return std::unexpected(rest.error());
    }
  }
}

Result<void> Decoder::Text(std::string* out) {
  const size_t depth = tokens_.depth();
  tokens_.set_keep({.everything = false, .text_depth = depth});
  out->clear();
  for (;;) {
    auto token = tokens_.Next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd || tokens_.depth() < depth) return {};
    if (token->kind == TokenKind::kCharData && tokens_.depth() == depth) {
      // Usually the whole text is one token: taken over, not copied.
      if (out->empty()) {
        *out = std::move(token->data);
      } else {
        out->append(token->data);
      }
    }
  }
}

}  // namespace inkbinder::xml
