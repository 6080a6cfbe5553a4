// References between the files of a book read as URLs: the scheme told
// apart, the fragment and query dropped, percent-escapes decoded, a path
// resolved against its document's folder or the book's root; and `data:`
// URLs, whose pictures are decoded as their bytes go by. Nothing here
// touches the file system.
#ifndef INKBINDER_EPUB_URL_H_
#define INKBINDER_EPUB_URL_H_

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
  size_t data_offset = 0;  // where the data starts in the URL
};

// The header of the data: URL that starts with `head`, which must hold
// its ","; nothing when it does not.
std::optional<DataUrlHeader> ParseDataUrlHeader(std::string_view head);

// The page name extension for a picture of `media_type`: ".jpg", ".png",
// ".gif", ".webp", ".svg", ".bmp", ".avif"; empty for any other type.
std::string PictureExtension(std::string_view media_type);

// Whether a file named `path` is a picture by its extension.
bool HasPictureExtension(std::string_view path);

// Whether `media_type` (any letter case) is image/...
bool IsPictureType(std::string_view media_type);

// Decodes the data of a data: URL handed over in pieces: base64 (white
// space and other stray characters skipped, ending at "=") or
// percent-encoded. Keeps at most two bytes between pieces.
class DataUrlDecoder {
 public:
  explicit DataUrlDecoder(bool base64) : base64_(base64) {}
  // Appends the bytes `piece` gives to *out.
  void Feed(std::string_view piece, std::string* out);
  // Ends the data, appending the bytes still held to *out.
  void Finish(std::string* out);

 private:
  bool base64_;
  bool ended_ = false;
  uint32_t bits_ = 0;
  int count_ = 0;  // base64: sextets in bits_
  // Percent-encoded: a "%" and up to one digit after it.
  char held_chars_[3] = {};
  size_t held_ = 0;
};

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_URL_H_
