#include "pages.h"

#include <unordered_map>

#include "base/file.h"
#include "base/path.h"

namespace inkbinder {
namespace {

constexpr std::string_view kImgOpen = "<img";
constexpr std::string_view kImageMediaPrefix = "image/";
constexpr std::string_view kXhtmlMediaPrefix = "application/xhtml";
constexpr std::string_view kSrc = "src=";

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The match of `<img.+src=["'](.+?)["'].+?>` on one line [start, end) that
// begins at the "<img" at `start`, as a backtracking engine prefers it.
std::optional<std::string> MatchOnLine(std::string_view text, size_t start,
                                       size_t end) {
  // The closing quote needs a ">" at least two characters after it.
  const size_t last_gt = text.rfind('>', end - 1);
  if (last_gt == std::string_view::npos || last_gt < start) return std::nullopt;
  // Greedy ".+": try each "src=" from the right, the first fitting one
  // wins. The lazy capture then ends at the first quote after at least one
  // character, which `next_quote` tracks as the scan moves left.
  size_t next_quote = std::string_view::npos;
  for (size_t e = end; e-- > start + kImgOpen.size() + 1;) {
    if (e + 6 < end && IsQuote(text[e + 6])) next_quote = e + 6;
    if (e + kSrc.size() >= end || !IsQuote(text[e + kSrc.size()])) continue;
    if (text.compare(e, kSrc.size(), kSrc) != 0) continue;
    if (next_quote == std::string_view::npos || next_quote + 2 > last_gt) {
      continue;
    }
    const size_t value = e + kSrc.size() + 1;
    return std::string(text.substr(value, next_quote - value));
  }
  return std::nullopt;
}

}  // namespace

// The image reference matcher. A match never spans lines, since "." stops
// at a line feed (carriage returns are ordinary characters, and so is every
// byte of invalid UTF-8). If any "<img" on a line can start a match, the
// first one on that line can too (its ".+" simply runs further), so only
// the first "<img" of each line is tried, and each line is scanned once
// from the right: linear time, however long the line.
std::optional<std::string> FindImageReference(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find(kImgOpen, pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto match = MatchOnLine(text, start, end)) return match;
    pos = end + 1;
  }
  return std::nullopt;
}

Result<std::string> getImage(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  auto reference = FindImageReference(*text);
  if (!reference) return Fail("No image in this file");
  return *std::move(reference);
}

std::vector<std::string> PageList(const epub::Package& package,
                                  const std::string& rootdir,
                                  const std::string& epubDir) {
  // The first manifest item with a given id wins, as with FindIDInManifest;
  // an index keeps long spines linear.
  const std::vector<epub::ManifestItem>& items = package.Manifest.Items;
  std::unordered_map<std::string_view, size_t> by_id;
  by_id.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) by_id.emplace(items[i].ID, i);

  std::vector<std::string> pages;
  for (const epub::ItemRef& ref : package.Spine.Refs) {
    auto found = by_id.find(ref.Ref);
    if (found == by_id.end()) continue;
    const epub::ManifestItem& item = items[found->second];

    // Hrefs are used verbatim: no percent-decoding, fragments kept.
    std::string p = path::Join({rootdir, item.Href});
    if (!path::IsInside(p, epubDir)) continue;

    if (item.MediaType.starts_with(kImageMediaPrefix)) {
      pages.push_back(std::move(p));
    } else if (item.MediaType.starts_with(kXhtmlMediaPrefix)) {
      auto reference = getImage(p);
      if (!reference) continue;
      std::string image = path::Join({path::Dir(p), *reference});
      if (!path::IsInside(image, epubDir)) continue;
      pages.push_back(std::move(image));
    }
  }
  return pages;
}

}  // namespace inkbinder
