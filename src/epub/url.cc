#include "epub/url.h"

#include "base/path.h"

namespace inkbinder::epub {
namespace {

constexpr std::string_view kDataScheme = "data";

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool IsAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The scheme of `ref` ("http" in "http://x"), or empty without one.
std::string_view Scheme(std::string_view ref) {
  if (ref.empty() || !IsAlpha(ref[0])) return {};
  for (size_t i = 1; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c == ':') return ref.substr(0, i);
    if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' &&
        c != '.') {
      return {};
    }
  }
  return {};
}

}  // namespace

ParsedUrl ParseUrl(std::string_view reference) {
  while (!reference.empty() && IsAsciiSpace(reference.front())) {
    reference.remove_prefix(1);
  }
  while (!reference.empty() && IsAsciiSpace(reference.back())) {
    reference.remove_suffix(1);
  }
  ParsedUrl url;
  if (std::string_view scheme = Scheme(reference); !scheme.empty()) {
    url.kind =
        LowerCase(scheme) == kDataScheme ? UrlKind::kData : UrlKind::kRemote;
    return url;
  }
  if (reference.starts_with("//")) {
    url.kind = UrlKind::kRemote;
    return url;
  }
  reference = reference.substr(0, reference.find_first_of("#?"));
  if (reference.empty()) return url;
  url.kind = UrlKind::kPath;
  url.path.reserve(reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == '%' && i + 2 < reference.size() &&
        HexValue(reference[i + 1]) >= 0 && HexValue(reference[i + 2]) >= 0) {
      url.path += static_cast<char>(HexValue(reference[i + 1]) * 16 +
                                    HexValue(reference[i + 2]));
      i += 2;
    } else {
      url.path += reference[i];
    }
  }
  return url;
}

std::optional<std::string> ResolveInBook(std::string_view path,
                                         std::string_view dir,
                                         std::string_view root) {
  std::string resolved = path.starts_with('/') ? path::Join({root, path})
                                               : path::Join({dir, path});
  if (!path::IsInside(resolved, root) || resolved == path::Clean(root)) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<DataUrlHeader> ParseDataUrlHeader(std::string_view head) {
  while (!head.empty() && IsAsciiSpace(head.front())) head.remove_prefix(1);
  if (head.size() <= kDataScheme.size() ||
      LowerCase(head.substr(0, kDataScheme.size())) != kDataScheme ||
      head[kDataScheme.size()] != ':') {
    return std::nullopt;
  }
  const size_t start = kDataScheme.size() + 1;
  const size_t comma = head.find(',', start);
  if (comma == std::string_view::npos) return std::nullopt;
  DataUrlHeader header;
  header.data_offset = comma + 1;
  std::string_view params = head.substr(start, comma - start);
  const size_t semicolon = params.find(';');
  std::string_view type = params.substr(0, semicolon);
  while (!type.empty() && IsAsciiSpace(type.back())) type.remove_suffix(1);
  header.media_type = LowerCase(type);
  if (semicolon != std::string_view::npos) {
    std::string_view rest = params.substr(semicolon);
    while (!rest.empty() && IsAsciiSpace(rest.back())) rest.remove_suffix(1);
    header.base64 = LowerCase(rest).ends_with(";base64");
  }
  return header;
}

std::string PictureExtension(std::string_view media_type) {
  const std::string type = LowerCase(media_type);
  if (type == "image/jpeg" || type == "image/jpg") return ".jpg";
  if (type == "image/png") return ".png";
  if (type == "image/gif") return ".gif";
  if (type == "image/webp") return ".webp";
  if (type == "image/svg+xml") return ".svg";
  if (type == "image/bmp") return ".bmp";
  if (type == "image/avif") return ".avif";
  return "";
}

bool HasPictureExtension(std::string_view path) {
  const std::string ext = LowerCase(path::Ext(path::Base(path)));
  for (std::string_view known :
       {".jpg", ".jpeg", ".jpe", ".png", ".gif", ".webp", ".svg", ".bmp",
        ".avif", ".tif", ".tiff"}) {
    if (ext == known) return true;
  }
  return false;
}

bool IsPictureType(std::string_view media_type) {
  while (!media_type.empty() && IsAsciiSpace(media_type.front())) {
    media_type.remove_prefix(1);
  }
  return LowerCase(media_type.substr(0, 6)) == "image/";
}

void DataUrlDecoder::Feed(std::string_view piece, std::string* out) {
  if (!base64_) {
    for (char c : piece) {
      if (held_ == 0) {
        if (c == '%') {
          held_chars_[held_++] = c;
        } else {
          *out += c;
        }
      } else if (HexValue(c) < 0) {
        // Not an escape: the "%" and what came with it are themselves.
        out->append(held_chars_, held_);
        held_ = 0;
        Feed(std::string_view(&c, 1), out);
      } else if (held_chars_[held_++] = c; held_ == 3) {
        *out += static_cast<char>(HexValue(held_chars_[1]) * 16 +
                                  HexValue(held_chars_[2]));
        held_ = 0;
      }
    }
    return;
  }
  for (char c : piece) {
    if (ended_) return;
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else if (c == '=') {
      Finish(out);
      return;
    } else {
      continue;  // white space, or a stray character
    }
    bits_ = bits_ << 6 | static_cast<uint32_t>(v);
    if (++count_ == 4) {
      *out += static_cast<char>(bits_ >> 16);
      *out += static_cast<char>(bits_ >> 8);
      *out += static_cast<char>(bits_);
      bits_ = 0;
      count_ = 0;
    }
  }
}

void DataUrlDecoder::Finish(std::string* out) {
  if (ended_) return;
  ended_ = true;
  if (!base64_) {
    out->append(held_chars_, held_);
    held_ = 0;
    return;
  }
  // Two sextets make one byte, three make two; a lone one makes none.
  if (count_ == 2) {
    *out += static_cast<char>(bits_ >> 4);
  } else if (count_ == 3) {
    *out += static_cast<char>(bits_ >> 10);
    *out += static_cast<char>(bits_ >> 2);
  }
  count_ = 0;
}

}  // namespace inkbinder::epub
