#include "pages.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <unordered_map>

#include "base/buffer.h"
#include "base/excerpt.h"
#include "base/file.h"
#include "base/path.h"
#include "base/read_at.h"
#include "page_scan.h"

namespace inkbinder {
namespace {

constexpr std::string_view kImageMediaPrefix = "image/";
constexpr std::string_view kXhtmlMediaPrefix = "application/xhtml";
constexpr char kNoImage[] = "No image in this file";

}  // namespace

std::optional<std::string> FindImageReference(std::string_view text) {
  ImageReferenceScanner scanner;
  scanner.Feed(text);
  scanner.Finish();
  const auto match = scanner.Match();
  if (!match) return std::nullopt;
  return std::string(text.substr(match->offset, match->length));
}

// The page is read front to back through the buffer only as far as the
// line that matches; the reference is then read back from the file, or no
// more of it than the message quotes when it is too long to be a name.
Result<std::string> getImage(const std::string& path, size_t buffer_size) {
  auto file = File::Open(path, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  std::string buffer;
  ResizeForOverwrite(buffer, std::max<size_t>(buffer_size, 1));
  ImageReferenceScanner scanner;
  for (uint64_t offset = 0;;) {
    auto got = ReadAt(*file, buffer.data(), buffer.size(), offset);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (scanner.Feed(std::string_view(buffer.data(), *got))) break;
    offset += *got;
  }
  scanner.Finish();
  const auto match = scanner.Match();
  if (!match) return Fail(kNoImage);
  if (match->length > kMaxImageReference) {
    const std::string dir = path::Dir(path) + "/";
    auto head = ReadRange(*file, match->offset,
                          std::min<size_t>(kMaxQuotedBytes + 1, match->length));
    if (!head) return std::unexpected(head.error());
    return std::unexpected(
        SystemError("open", Excerpt(dir + *head, dir.size() + match->length),
                    ENAMETOOLONG));
  }
  return ReadRange(*file, match->offset, static_cast<size_t>(match->length));
}

cbz::Pages PageList(const epub::Package& package, const std::string& rootdir,
                    const std::string& epubDir) {
  return PageList(package, rootdir, epubDir,
                  [](const std::string& page) { return getImage(page); });
}

cbz::Pages PageList(const epub::Package& package, const std::string& rootdir,
                    const std::string& epubDir, const PageScan& scan) {
  const epub::ManifestItems& items = package.Manifest.Items;
  cbz::Pages pages;
  // Page files by path, numbered as first found.
  std::unordered_map<std::string, uint32_t> numbers;
  auto number = [&](std::string path) {
    auto [it, fresh] = numbers.try_emplace(
        std::move(path), static_cast<uint32_t>(pages.Paths.size()));
    if (fresh) pages.Paths.push_back(it->first);
    return it->second;
  };
  // Each page is scanned once, however many items name it.
  std::unordered_map<std::string, Result<std::string>> scanned;

  // The page file each id gives, found at its first mention.
  constexpr uint32_t kUnresolved = UINT32_MAX;
  constexpr uint32_t kNoPage = UINT32_MAX - 1;
  // A reference too long to be read back names a file that cannot be
  // opened: that page fails the run when it comes, as opening it would.
  constexpr uint32_t kUnopenable = UINT32_MAX - 2;
  std::optional<Error> unopenable;
  auto resolve = [&](uint32_t id) -> uint32_t {
    const auto item = items.ItemOf(id);
    if (!item) return kNoPage;
    // Hrefs are used verbatim: no percent-decoding, fragments kept.
    std::string p = path::Join({rootdir, item->Href});
    if (!path::IsInside(p, epubDir)) return kNoPage;
    if (item->MediaType.starts_with(kImageMediaPrefix)) {
      return number(std::move(p));
    }
    if (!item->MediaType.starts_with(kXhtmlMediaPrefix)) return kNoPage;
    auto found = scanned.find(p);
    if (found == scanned.end()) found = scanned.emplace(p, scan(p)).first;
    const Result<std::string>& reference = found->second;
    if (!reference) {
      if (reference.error().errnum != ENAMETOOLONG) return kNoPage;
      unopenable = reference.error();
      return kUnopenable;
    }
    std::string image = path::Join({path::Dir(p), *reference});
    if (!path::IsInside(image, epubDir)) return kNoPage;
    return number(std::move(image));
  };
  std::vector<uint32_t> page_of(items.ids(), kUnresolved);
  for (uint32_t id : package.Spine.Refs) {
    uint32_t& page = page_of[id];
    if (page == kUnresolved) page = resolve(id);
    if (page == kUnopenable) {
      // No page after it would be written.
      pages.Order.push_back(static_cast<uint32_t>(pages.Paths.size()));
      pages.Paths.emplace_back();
      pages.LastPageError = unopenable;
      break;
    }
    if (page != kNoPage) pages.Order.push_back(page);
  }
  return pages;
}

}  // namespace inkbinder
