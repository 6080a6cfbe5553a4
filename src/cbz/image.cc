#include "cbz/image.h"

#include <fcntl.h>

#include <cstdio>
#include <memory>

#include "base/file.h"
#include "base/path.h"

namespace inkbinder::cbz {
namespace {

// Page files are read and compressed in pieces of this size.
constexpr size_t kCopyChunk = 256 * 1024;

constexpr char kErrNoImages[] = "No images found in the epub.";

}  // namespace

int getNumberOfNumbers(size_t n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

std::string PageEntryName(size_t index, size_t count, const std::string& path) {
  int width = getNumberOfNumbers(count);
  std::string ext = path::Ext(path);
  char number[32];
  std::snprintf(number, sizeof number, "%0*zu", width, index + 1);
  return number + ext;
}

Result<void> copyFile(const std::string& src, const std::string& filename,
                      zip::Writer& writer) {
  auto file = File::Open(src, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  if (auto ok = writer.CreateEntry(filename); !ok) return ok;
  auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    auto got = file->Read(chunk.get(), kCopyChunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto ok = writer.Write(chunk.get(), *got); !ok) return ok;
  }
}

Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer) {
  std::vector<std::string> images;
  images.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string filename = PageEntryName(i, paths.size(), paths[i]);
    if (auto ok = copyFile(paths[i], filename, writer); !ok) {
      return std::unexpected(ok.error());
    }
    images.push_back(std::move(filename));
  }
  if (images.empty()) return Fail(kErrNoImages);
  return images;
}

}  // namespace inkbinder::cbz
