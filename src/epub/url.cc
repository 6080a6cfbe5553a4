/*
 * Sorts references by their scheme or leading slashes, turns those that name files into paths
 * inside the book, and decodes data: URLs. ParseUrl yields a decoded path, which ResolveInBook
 * then joins to a folder and checks against the root. For a data: URL, ParseDataUrlHeader tells
 * the encoding and where the body starts; a DataUrlBody made for that encoding takes the body
 * through Feed in order, then one Finish. Inside it, characters pass from Feed, which undoes
 * escapes, to Byte, which deals with blanks, and on to Base64 if needed.
 */
#include "epub/url.h"

#include "base/path.h"

namespace inkbinder::epub {
namespace {

constexpr std::string_view kDataScheme = "data";

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
std::string_view TrimAsciiSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}
// What a URL parser drops wherever it stands in a URL.
bool IsTabOrLineEnd(char c) { return c == '\t' || c == '\n' || c == '\r'; }
// Setting bit 0x20 folds capitals onto small letters. The neighbours stay out: '@' becomes 0x60,
// just below 'a', and '[' becomes 0x7B, just above 'z'.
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
  // Any character not allowed in a scheme ends the search, so the slash in "a/b:c.png" makes it a
  // path although a colon follows.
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
  reference = TrimAsciiSpace(reference);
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
  // The cut comes before decoding, so an escaped "#" stays part of the name: "a%23b.png" gives
  // "a#b.png". Without either character find_first_of returns npos and substr keeps everything.
  reference = reference.substr(0, reference.find_first_of("#?"));
  if (reference.empty()) return url;
  url.kind = UrlKind::kPath;
  url.path.reserve(reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    // Both digits must exist: in "a%2" the "%" is at 1 and 1 + 2 is not below 3, so it is copied
    // as it stands. "%e3" gives 14 * 16 + 3 = 0xE3.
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
  // The check runs on the joined path, so ".." steps count even if they were percent-encoded in
  // the reference. From "/b/OPS/Text" with root "/b", "../.." ends at the root itself, which is a
  // folder and no picture, and is refused too.
  if (!path::IsInside(resolved, root) || resolved == path::Clean(root)) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<DataUrlHeader> ParseDataUrlHeader(std::string_view head) {
  size_t at = 0;
  while (at < head.size() && static_cast<unsigned char>(head[at]) <= ' ') {
    ++at;
  }
  // The header as the URL parser sees it: without tabs and line ends.
  std::string seen;
  for (; at < head.size() && head[at] != ','; ++at) {
    if (head[at] == '#') return std::nullopt;  // a fragment before the body
    if (!IsTabOrLineEnd(head[at])) seen += head[at];
  }
  // The size test must come before the index below it: it ensures that a character follows "data".
  // Reaching the end of the head means that no "," was found.
  if (at == head.size() || seen.size() <= kDataScheme.size() ||
      LowerCase(seen.substr(0, kDataScheme.size())) != kDataScheme ||
      seen[kDataScheme.size()] != ':') {
    return std::nullopt;
  }
  DataUrlHeader header;
  // Counted in the head as given, with the skipped blanks, tabs and line ends, so it can index the
  // original URL; a position in `seen` could not.
  header.data_offset = at + 1;
  const std::string_view params =
      std::string_view(seen).substr(kDataScheme.size() + 1);
  header.media_type =
      LowerCase(TrimAsciiSpace(params.substr(0, params.find(';'))));
  // ";base64" last, spaces allowed before "base64".
  const std::string lower = LowerCase(TrimAsciiSpace(params));
  if (lower.ends_with("base64")) {
    std::string_view before =
        std::string_view(lower).substr(0, lower.size() - 6);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    // For "image/png;base64" what is left is "image/png;", so the flag is set. A bare "base64"
    // with no ";" before it does not set it.
    header.base64 = before.ends_with(';');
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
  // Taking the base name first keeps a dot in a folder name from counting: "b.png/c" has no
  // picture extension.
  const std::string ext = LowerCase(path::Ext(path::Base(path)));
  for (std::string_view known :
       {".jpg", ".jpeg", ".jpe", ".png", ".gif", ".webp", ".svg", ".bmp",
        ".avif", ".tif", ".tiff"}) {
    if (ext == known) return true;
  }
  return false;
}

bool IsPictureType(std::string_view media_type) {
  return LowerCase(TrimAsciiSpace(media_type).substr(0, 6)) == "image/";
}

bool DataUrlBody::Feed(std::string_view piece, std::string* out) {
  for (char c : piece) {
    if (failed_ || ended_) break;
    // Dropped before the escape states are looked at, so a line end may even stand between "%" and
    // its digits.
    if (IsTabOrLineEnd(c)) continue;
    if (c == '#') {
      // What comes before the fragment is no longer at the URL's end.
      FlushHeld(out);
      // The fragment proves that the control character was not at the URL's end, so base64 data
      // fails here. In a percent-encoded body the same proof makes the blanks before "#" count, as
      // the next line records.
      if (control_) failed_ = true;
      kept_ = appended_;
      ended_ = true;
      break;
    }
    if (held_ == 0) {
      if (c == '%') {
        held_chars_[held_++] = c;
      } else {
        Byte(c, static_cast<unsigned char>(c) <= ' ', out);
      }
    } else if (HexValue(c) < 0) {
      // Not an escape: the "%" and what came with it are themselves.
      FlushHeld(out);
      // Nothing is held any more, so this call goes one level deep. The character must be looked
      // at afresh because it may begin an escape of its own: "%%41" gives "%A".
      Feed(std::string_view(&c, 1), out);
    } else if (held_ == 1) {
      held_chars_[held_++] = c;
    } else {
      held_ = 0;
      // Passed as not blank, so an escaped space at the end is kept: "a%20" decodes to "a ", while
      // a plain trailing space would not count.
      Byte(static_cast<char>(HexValue(held_chars_[1]) * 16 + HexValue(c)),
           false, out);
    }
  }
  return !failed_;
}

void DataUrlBody::FlushHeld(std::string* out) {
  for (size_t i = 0; i < held_; ++i) Byte(held_chars_[i], false, out);
  held_ = 0;
}

void DataUrlBody::Byte(char c, bool blank, std::string* out) {
  if (base64_) {
    if (blank) {
      // A control character at the URL's very end is dropped with it;
      // anywhere else it is no base64.
      if (!IsAsciiSpace(c)) control_ = true;
      return;
    }
    if (control_) {
      failed_ = true;
      return;
    }
    Base64(c, out);
    return;
  }
  *out += c;
  ++appended_;
  // Trailing blanks are appended but leave kept_ behind until another byte follows. "a b" with
  // three blanks after it ends with appended_ at 6 and kept_ at 3.
  if (!blank) kept_ = appended_;
}

void DataUrlBody::Base64(char c, std::string* out) {
  int v;
  if (c >= 'A' && c <= 'Z') {
    v = c - 'A';
  } else if (c >= 'a' && c <= 'z') {
    v = c - 'a' + 26;
  } else if (c >= '0' && c <= '9') {
    v = c - '0' + 52;
  } else if (c == '+') {
    v = 62;
  } else if (c == '/') {
    v = 63;
  } else if (IsAsciiSpace(c)) {
    return;  // white space, also when percent-encoded
  } else if (c == '=' && padding_ < 2) {
    ++padding_;
    return;
  } else {
    failed_ = true;
    return;
  }
  // Padding ends the data.
  if (padding_ > 0) {
    failed_ = true;
    return;
  }
  // Four letters fill 24 bits, which become three bytes: "aGVs" is 26, 6, 21, 44, or 0x68656C,
  // "hel". bits_ is then cleared for the next group.
  bits_ = bits_ << 6 | static_cast<uint32_t>(v);
  if (++letters_ % 4 == 0) {
    *out += static_cast<char>(bits_ >> 16);
    *out += static_cast<char>(bits_ >> 8);
    *out += static_cast<char>(bits_);
    appended_ += 3;
    bits_ = 0;
  }
}

std::optional<uint64_t> DataUrlBody::Finish(std::string* out) {
  // An unfinished escape stands for itself: "hi%21%2" ends as "hi!%2". In base64 the held "%"
  // fails instead, so failed_ is tested only after this.
  if (!failed_ && !ended_) FlushHeld(out);
  held_ = 0;
  if (failed_) return std::nullopt;
  if (!base64_) return kept_;
  // Padding counts only when it makes the length a multiple of four; a
  // lone letter at the end is never whole.
  if (padding_ > 0 && (letters_ + padding_) % 4 != 0) return std::nullopt;
  // One letter has 6 bits, too few for a byte. Two have 12, of which the low 4 are dropped
  // unchecked: "bA" is 0x6C0 and gives 0x6C. Three have 18, of which 2 are dropped: "bG8" is
  // 0x1B1BC and gives 0x6C 0x6F.
  switch (letters_ % 4) {
    case 1:
      return std::nullopt;
    case 2:
      *out += static_cast<char>(bits_ >> 4);
      appended_ += 1;
      break;
    case 3:
      *out += static_cast<char>(bits_ >> 10);
      *out += static_cast<char>(bits_ >> 2);
      appended_ += 2;
      break;
  }
  bits_ = 0;
  letters_ = 0;
  return appended_;
}

}  // namespace inkbinder::epub
