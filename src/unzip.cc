#include "unzip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "zip/format.h"
#include "zip/reader.h"

namespace inkbinder {
namespace {

constexpr mode_t kDirMode = 0777;
// Entry data is copied to disk in chunks this large.
constexpr size_t kCopyChunk = 256 * 1024;

// Writes one file entry to `filePath`, creating its parents as needed.
Result<void> extractFile(zip::Reader& archive, const zip::Entry& f,
                         const std::string& filePath, std::vector<char>& buf) {
  if (auto made = MkdirAll(path::Dir(filePath), kDirMode); !made) return made;
  // Only directories and regular files are ever created here, so the last
  // element is never a link of ours; one that is there anyway is not
  // followed.
  auto destFile = File::Open(
      filePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, f.Mode() & 07777);
  if (!destFile) return std::unexpected(destFile.error());
  auto file = archive.OpenEntry(f);
  if (!file) return std::unexpected(file.error());
  for (;;) {
    auto got = (*file)->Read(buf.data(), buf.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto written = destFile->WriteAll(buf.data(), *got); !written) {
      return written;
    }
  }
  // The data has been checked in full; a failing close is not reported.
  (void)destFile->Close();
  return {};
}

}  // namespace

Result<void> unzip(const std::string& path, const std::string& dest) {
  auto archive = zip::Reader::Open(path);
  if (!archive) return std::unexpected(archive.error());

  // Every target is checked before anything is written.
  for (const zip::Entry& f : archive->entries()) {
    if (!path::IsInside(path::Join({dest, f.name}), dest)) {
      return Fail(zip::kErrInsecurePath);
    }
  }

  std::vector<char> buf(kCopyChunk);
  for (const zip::Entry& f : archive->entries()) {
    const std::string filePath = path::Join({dest, f.name});
    if (f.IsDir()) {
      // A directory that cannot be made shows up with the files inside it.
      (void)MkdirAll(filePath, kDirMode);
      continue;
    }
    if (auto extracted = extractFile(*archive, f, filePath, buf); !extracted) {
      return extracted;
    }
  }
  return {};
}

}  // namespace inkbinder
