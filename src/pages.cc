#include "pages.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/buffer.h"
#include "base/excerpt.h"
#include "base/file.h"
#include "base/path.h"
#include "base/read_at.h"
#include "data_pictures.h"
#include "epub/pictures.h"
#include "epub/url.h"
#include "page_scan.h"

namespace inkbinder {
namespace {

constexpr std::string_view kImageMediaPrefix = "image/";
constexpr std::string_view kXhtmlMediaPrefix = "application/xhtml";
constexpr char kNoImage[] = "No image in this file";

constexpr std::string_view kSvgMediaType = "image/svg+xml";
constexpr std::string_view kHtmlMediaType = "text/html";
// Mixes a reference's length into its 64-bit FNV-1a hash.
constexpr uint64_t kFnvPrime = 1099511628211ULL;

std::string LowerMediaType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
    type.remove_prefix(1);
  }
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
    type.remove_suffix(1);
  }
  std::string lower(type);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return lower;
}

// The list PictureList builds, page by page.
class PictureListBuilder {
 public:
  PictureListBuilder(const epub::Package& package, const std::string& rootdir,
                     const std::string& epubDir,
                     const PictureListOptions& options)
      : package_(package),
        items_(package.Manifest.Items),
        rootdir_(rootdir),
        epubDir_(epubDir),
        options_(options),
        allowance_(options.allowance != nullptr ? *options.allowance
                                                : own_allowance_) {}

  Result<cbz::Pages> Build();

 private:
  // Each item's pages, found at its first mention: a range of shown_.
  struct ItemPages {
    bool resolved = false;
    uint32_t first = 0;
    uint32_t count = 0;
  };

  bool Wait(const std::string& path) {
    if (!options_.wait_for || options_.wait_for(path)) return true;
    failure_ = Error{cbz::kErrUnpackingFailedFirst};
    return false;
  }
  uint32_t Number(std::string path);
  // Shows the page file `path` for the item being read, once per item.
  void Show(std::string path);
  // Finds the pages of the item numbered `id`.
  void ResolveItem(uint32_t id, ItemPages& pages);
  void ReadDocument(const std::string& doc, bool svg);
  bool Visit(const File& file, const std::string& doc,
             const epub::PictureReference& reference);
  bool ShowData(const File& file, const epub::PictureReference& reference);
  void Skip(const epub::PictureReference& reference, const std::string& doc);
  // The line that counts the references skipped without one.
  void TellUnshown();
  std::optional<std::string> MediaTypeOf(const std::string& path);
  void AddCover();

  const epub::Package& package_;
  const epub::ManifestItems& items_;
  const std::string& rootdir_;
  const std::string& epubDir_;
  const PictureListOptions& options_;
  QuoteAllowance own_allowance_;
  QuoteAllowance& allowance_;
  // References skipped without a line, the allowance being spent.
  uint64_t unshown_ = 0;

  cbz::Pages pages_;
  std::unordered_map<std::string, uint32_t> numbers_;
  std::vector<uint32_t> shown_;     // every item's pages, item after item
  std::vector<uint32_t> shown_by_;  // by page file: the item (+1) last
                                    // showing it
  uint32_t item_ = 0;               // the item being read, from 1
  std::optional<Error> failure_;
  // Media types of the manifest's files by path, made when first needed.
  std::optional<std::unordered_map<std::string, std::string>> types_;
  // The pages of each document read, by path: items naming the same file
  // share them, the file being read once.
  std::unordered_map<std::string, ItemPages> documents_;
  // data: pictures of the item being read, by length and hash.
  DataPictures data_{epubDir_, pages_};
  // The file of data: pictures could not be written.
  std::optional<Error> write_failure_;
  // References of the item being read already skipped with a line, by
  // hash and length: each is told once per item.
  std::unordered_set<uint64_t> skipped_;
};

uint32_t PictureListBuilder::Number(std::string path) {
  auto [it, fresh] = numbers_.try_emplace(
      std::move(path), static_cast<uint32_t>(pages_.Paths.size()));
  if (fresh) {
    pages_.Paths.push_back(it->first);
    shown_by_.push_back(0);
  }
  return it->second;
}

void PictureListBuilder::Show(std::string path) {
  const uint32_t n = Number(std::move(path));
  if (shown_by_[n] == item_) return;
  shown_by_[n] = item_;
  shown_.push_back(n);
}

std::optional<std::string> PictureListBuilder::MediaTypeOf(
    const std::string& path) {
  if (!types_) {
    types_.emplace();
    for (size_t i = 0; i < items_.size(); ++i) {
      const epub::ManifestItem item = items_[i];
      const epub::ParsedUrl url = epub::ParseUrl(item.Href);
      if (url.kind != epub::UrlKind::kPath) continue;
      if (auto file = epub::ResolveInBook(url.path, rootdir_, epubDir_)) {
        types_->try_emplace(*std::move(file), item.MediaType);
      }
    }
  }
  auto found = types_->find(path);
  if (found == types_->end()) return std::nullopt;
  return found->second;
}

void PictureListBuilder::Skip(const epub::PictureReference& reference,
                              const std::string& doc) {
  if (!options_.note ||
      !skipped_.insert(reference.hash ^ (reference.length * kFnvPrime))
           .second) {
    return;
  }
  const std::string_view in_book =
      std::string_view(doc).substr(std::min(doc.size(), epubDir_.size() + 1));
  const Excerpt shown_reference(reference.value, reference.length);
  const auto [reference_limit, doc_limit] =
      SplitExcerptLimit(ExcerptWidth(shown_reference), ExcerptWidth(in_book));
  std::string line = "skipped ";
  const size_t reference_shown =
      AppendExcerpt(&line, shown_reference, reference_limit);
  line += ": not in the book (";
  const size_t doc_shown = AppendExcerpt(&line, in_book, doc_limit);
  line += ")";
  if (!allowance_.Take(
          ShownWidthOf(
              std::string_view(reference.value).substr(0, reference_shown)) +
          ShownWidthOf(in_book.substr(0, doc_shown)))) {
    ++unshown_;
    return;
  }
  options_.note(line);
}

void PictureListBuilder::TellUnshown() {
  if (unshown_ == 0) return;
  options_.note("skipped " + std::to_string(unshown_) + " more " +
                (unshown_ == 1 ? "reference" : "references") +
                " not in the book");
}

bool PictureListBuilder::ShowData(const File& file,
                                  const epub::PictureReference& reference) {
  const auto header = epub::ParseDataUrlHeader(reference.value);
  if (!header) return false;
  const bool element_shows =
      reference.element == epub::PictureElement::kImg ||
      reference.element == epub::PictureElement::kImage ||
      reference.element == epub::PictureElement::kInput;
  if (!element_shows && !epub::IsPictureType(reference.type) &&
      !epub::IsPictureType(header->media_type)) {
    return false;
  }
  // The same data twice in one item is one picture, shown once.
  if (data_.Find(reference)) return true;
  auto piece = data_.Decode(file, reference, *header);
  if (!piece) {
    if (data_.write_failed()) {
      write_failure_ = piece.error();
    } else {
      failure_ = piece.error();
    }
    return false;
  }
  // A body that does not decode, or decodes to nothing, shows nothing.
  if (!*piece) return false;
  shown_.push_back(**piece);
  return true;
}

bool PictureListBuilder::Visit(const File& file, const std::string& doc,
                               const epub::PictureReference& reference) {
  if (failure_ || write_failure_) return false;
  const epub::ParsedUrl url = epub::ParseUrl(reference.value);
  switch (url.kind) {
    case epub::UrlKind::kNone:
      return false;
    case epub::UrlKind::kRemote:
      Skip(reference, doc);
      return false;
    case epub::UrlKind::kData:
      return ShowData(file, reference);
    case epub::UrlKind::kPath:
      break;
  }
  if (!reference.whole()) {
    // Too long to name a file: opening it would fail so.
    const std::string dir = path::Dir(doc) + "/";
    failure_ =
        SystemError("open",
                    Excerpt(dir + reference.value.substr(0, kQuotedHeadBytes),
                            dir.size() + reference.length),
                    ENAMETOOLONG);
    return false;
  }
  auto file_path = epub::ResolveInBook(url.path, path::Dir(doc), epubDir_);
  if (!file_path) {
    Skip(reference, doc);
    return false;
  }
  if (reference.element == epub::PictureElement::kObject ||
      reference.element == epub::PictureElement::kEmbed) {
    bool picture = epub::IsPictureType(reference.type);
    if (!picture) {
      if (auto type = MediaTypeOf(*file_path)) {
        picture = epub::IsPictureType(*type);
      } else {
        picture = epub::HasPictureExtension(*file_path);
      }
    }
    if (!picture) return false;
  }
  Show(*std::move(file_path));
  return true;
}

void PictureListBuilder::ReadDocument(const std::string& doc, bool svg) {
  if (!Wait(doc)) return;
  auto file = File::Open(doc, O_RDONLY | O_CLOEXEC);
  if (!file) {
    failure_ = file.error();
    return;
  }
  const size_t before = shown_.size();
  auto read = epub::ReadPictures(
      *file,
      [&](const epub::PictureReference& reference) {
        return Visit(*file, doc, reference);
      },
      options_.buffer_size);
  if (!read && !failure_) failure_ = read.error();
  // A drawing that shows no picture is a page itself.
  if (!failure_ && svg && shown_.size() == before) Show(doc);
}

void PictureListBuilder::ResolveItem(uint32_t id, ItemPages& pages) {
  pages.first = static_cast<uint32_t>(shown_.size());
  const auto item = items_.ItemOf(id);
  if (!item) return;
  const epub::ParsedUrl url = epub::ParseUrl(item->Href);
  if (url.kind != epub::UrlKind::kPath) return;
  auto path = epub::ResolveInBook(url.path, rootdir_, epubDir_);
  if (!path) return;
  const std::string type = LowerMediaType(item->MediaType);
  const bool svg = type == kSvgMediaType;
  if (!svg && type.starts_with(kImageMediaPrefix)) {
    Show(*std::move(path));
    pages.count = 1;
    return;
  }
  if (!svg && !type.starts_with(kXhtmlMediaPrefix) && type != kHtmlMediaType) {
    return;
  }
  if (auto read = documents_.find(*path); read != documents_.end()) {
    pages = read->second;
    return;
  }
  ReadDocument(*path, svg);
  pages.count = static_cast<uint32_t>(shown_.size() - pages.first);
  documents_.try_emplace(*std::move(path), pages);
}

void PictureListBuilder::AddCover() {
  // Only a book whose pages show pictures gets its cover.
  if (pages_.empty() || pages_.LastPageError) return;
  const epub::CoverDeclaration& cover = package_.Cover;
  std::optional<epub::ManifestItemView> item;
  if (auto n = items_.Number(cover.ImageItem); n && !cover.ImageItem.empty()) {
    item = items_.ItemOf(*n);
  }
  if (!item && !cover.MetaContent.empty()) {
    if (auto n = items_.Number(cover.MetaContent)) item = items_.ItemOf(*n);
  }
  if (!item || !epub::IsPictureType(item->MediaType)) return;
  const epub::ParsedUrl url = epub::ParseUrl(item->Href);
  if (url.kind != epub::UrlKind::kPath) return;
  auto path = epub::ResolveInBook(url.path, rootdir_, epubDir_);
  if (!path || numbers_.contains(*path)) return;
  // A cover the book does not hold, or that no file could be (a name
  // holding a NUL byte, too long, a folder), is passed over.
  if (options_.wait_for && !options_.wait_for(*path)) return;
  if (auto st = Stat(*path); !st || !S_ISREG(st->st_mode)) return;
  pages_.Order.insert(pages_.Order.begin(),
                      static_cast<uint32_t>(pages_.Paths.size()));
  pages_.Paths.push_back(*std::move(path));
}

Result<cbz::Pages> PictureListBuilder::Build() {
  std::vector<ItemPages> of(items_.ids());
  for (uint32_t id : package_.Spine.Refs) {
    ItemPages& item = of[id];
    if (!item.resolved) {
      item.resolved = true;
      ++item_;
      // Not clear(): that would cost the buckets a large item left, for
      // every item after it.
      data_.NewDocument();
      if (!skipped_.empty()) skipped_ = {};
      ResolveItem(id, item);
    }
    for (uint32_t k = item.first; k < item.first + item.count; ++k) {
      pages_.Order.push_back(shown_[k]);
    }
    if (write_failure_) {
      TellUnshown();
      return std::unexpected(*std::move(write_failure_));
    }
    if (failure_) {
      // No page after it would be written.
      pages_.Order.push_back(static_cast<uint32_t>(pages_.Paths.size()));
      pages_.Paths.emplace_back();
      pages_.LastPageError = std::move(failure_);
      TellUnshown();
      if (auto finished = data_.Finish(); !finished) {
        return std::unexpected(finished.error());
      }
      return std::move(pages_);
    }
  }
  AddCover();
  TellUnshown();
  if (auto finished = data_.Finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return std::move(pages_);
}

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
                          std::min<size_t>(kQuotedHeadBytes, match->length));
    if (!head) return std::unexpected(head.error());
    return std::unexpected(
        SystemError("open", Excerpt(dir + *head, dir.size() + match->length),
                    ENAMETOOLONG));
  }
  return ReadRange(*file, match->offset, static_cast<size_t>(match->length));
}

Result<cbz::Pages> PictureList(const epub::Package& package,
                               const std::string& rootdir,
                               const std::string& epubDir,
                               const PictureListOptions& options) {
  return PictureListBuilder(package, rootdir, epubDir, options).Build();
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
