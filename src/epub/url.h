// References between the files of a book read as URLs: the scheme told
// apart, the fragment and query dropped, percent-escapes decoded, a path
// resolved against its document's folder or the book's root; and `data:`
// URLs, whose pictures are decoded as their bytes go by. Nothing here
// touches the file system.
#ifndef INKBINDER_EPUB_URL_H_
#define INKBINDER_EPUB_URL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace inkbinder::epub {

// What a reference is.
enum class UrlKind {
  kNone,    // empty, or only a fragment or query: it names nothing
  kPath,    // a file, relative or "/"-rooted
  kData,    // a data: URL
  kRemote,  // another scheme (http:, https:, file:, ...) or "//host"
};

struct ParsedUrl {
  UrlKind kind = UrlKind::kNone;
  // For kPath: the path, fragment and query dropped, percent-decoded.
  std::string path;
};

// Reads `reference`, leading and trailing ASCII white space ignored. Never
// fails: a "%" not followed by two hex digits is itself.
ParsedUrl ParseUrl(std::string_view reference);

// The file `path` (ParsedUrl::path) names, given relative to the folder
// `dir` or, when it starts with "/", to `root`; nothing when it leads out
// of `root`. Both folders are inside or equal to `root`.
std::optional<std::string> ResolveInBook(std::string_view path,
                                         std::string_view dir,
                                         std::string_view root);

// The start of a data: URL ("data:image/png;base64,").
struct DataUrlHeader {
  std::string media_type;  // lower case, parameters dropped
  bool base64 = false;
  size_t data_offset = 0;  // where the body starts in the URL
};

// The header of the data: URL that starts with `head`, which must hold
// its ","; nothing when it does not. Spaces and control characters before
// it, and tabs and line ends inside it, are passed over as a browser's
// URL parser drops them.
std::optional<DataUrlHeader> ParseDataUrlHeader(std::string_view head);

// The page name extension for a picture of `media_type`: ".jpg", ".png",
// ".gif", ".webp", ".svg", ".bmp", ".avif"; empty for any other type.
std::string PictureExtension(std::string_view media_type);

// Whether a file named `path` is a picture by its extension.
bool HasPictureExtension(std::string_view path);

// Whether `media_type` (any letter case) is image/...
bool IsPictureType(std::string_view media_type);

// Decodes the body of a data: URL (what follows its ",") handed over in
// pieces, as a browser's URL parser and data: URL processor read it: tabs
// and line ends dropped anywhere, the body ending at "#", spaces and
// control characters at its very end dropped, percent-escapes decoded;
// then, for base64, ASCII white space skipped and the rest decoded as
// forgiving base64: only letters, digits, "+" and "/", with at most two
// "=" at the end of a length that is a multiple of four, never a length
// of 4n + 1. Keeps a few bits between pieces, nothing more.
class DataUrlBody {
 public:
  explicit DataUrlBody(bool base64) : base64_(base64) {}
  // Appends to *out the bytes `piece` decodes to; false from the first
  // character that cannot be decoded on (nothing more is appended then).
  bool Feed(std::string_view piece, std::string* out);
  // Ends the body, appending to *out what is still held. Returns how many
  // of all the bytes appended make the picture: the trailing spaces and
  // control characters of a percent-encoded body, appended before the end
  // was known, are not among them. Nothing when the body cannot decode.
  std::optional<uint64_t> Finish(std::string* out);

 private:
  // A byte of the body once percent-decoded; `blank` for a space or
  // control character written as it is.
  void Byte(char c, bool blank, std::string* out);
  // Hands on a "%" that began no escape, and what came with it.
  void FlushHeld(std::string* out);
  void Base64(char c, std::string* out);

  bool base64_;
  bool failed_ = false;
  bool ended_ = false;  // at "#": the rest is the fragment
  // Percent-escapes: a "%" and up to one hex digit after it.
  char held_chars_[2] = {};
  size_t held_ = 0;
  // Percent-encoded: bytes appended, and of them those before a trailing
  // run of spaces and control characters.
  uint64_t appended_ = 0;
  uint64_t kept_ = 0;
  // Base64: sextets in bits_, letters taken, "=" seen; a control character
  // that is only allowed at the end.
  uint32_t bits_ = 0;
  uint64_t letters_ = 0;
  int padding_ = 0;
  bool control_ = false;
};

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_URL_H_
