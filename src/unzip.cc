#include "unzip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "zip/format.h"
#include "zip/reader.h"

namespace inkbinder {
namespace {

constexpr mode_t kDirMode = 0777;
// Streamed entry data is copied to disk in chunks this large.
constexpr size_t kCopyChunk = 256 * 1024;
// Entries read ahead of the one being written, per worker.
constexpr size_t kEntriesInFlightPerWorker = 2;

// Writes one file entry to `filePath`, creating its parents as needed.
// `data` is the entry's content when it has already been read and checked,
// `verified` then its stream; without data the entry is streamed, which
// also finds what is wrong with it. Notes the file in `streams`, if any.
Result<void> extractFile(zip::Reader& archive, const zip::Entry& f,
                         const std::string& filePath, const std::string* data,
                         std::optional<zip::VerifiedStream> verified,
                         std::vector<char>& buf, zip::StreamIndex* streams) {
  if (auto made = MkdirAll(path::Dir(filePath), kDirMode); !made) return made;
  // Only directories and regular files are ever created here, so the last
  // element is never a link of ours; one that is there anyway is not
  // followed.
  auto destFile = File::Open(
      filePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, f.Mode() & 07777);
  if (!destFile) return std::unexpected(destFile.error());
  if (data != nullptr) {
    if (auto written = destFile->WriteAll(data->data(), data->size());
        !written) {
      return written;
    }
  } else {
    auto file = archive.OpenEntry(f);
    if (!file) return std::unexpected(file.error());
    if (buf.empty()) buf.resize(kCopyChunk);
    for (;;) {
      auto got = (*file)->Read(buf.data(), buf.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      if (auto written = destFile->WriteAll(buf.data(), *got); !written) {
        return written;
      }
    }
    verified = (*file)->Verified();
  }
  // A file written over keeps its inode: whatever was noted for it goes,
  // and a file whose status cannot be taken is never reused.
  if (streams != nullptr) {
    struct stat st;
    if (fstat(destFile->fd(), &st) == 0) {
      streams->Record(st, verified);
    }
  }
  // The data has been checked in full; a failing close is not reported.
  (void)destFile->Close();
  return {};
}

}  // namespace

Result<void> unzip(const std::string& path, const std::string& dest) {
  return unzip(path, dest, UnzipOptions{});
}

Result<void> unzip(const std::string& path, const std::string& dest,
                   const UnzipOptions& options) {
  return unzip(path, dest, options, nullptr);
}

Result<void> unzip(const std::string& path, const std::string& dest,
                   const UnzipOptions& options, zip::StreamIndex* streams) {
  auto archive = zip::Reader::Open(path);
  if (!archive) return std::unexpected(archive.error());
  if (streams != nullptr) {
    if (auto held = streams->SetArchive(archive->file()); !held) return held;
  }
  const std::vector<zip::Entry>& entries = archive->entries();

  // Every target is checked before anything is written.
  for (const zip::Entry& f : entries) {
    if (!path::IsInside(path::Join({dest, f.name}), dest)) {
      return Fail(zip::kErrInsecurePath);
    }
  }

  // Workers read and decompress file entries ahead; the entries are
  // written here, in order, exactly as if each were streamed. Buffers are
  // kept for the next entry.
  struct Worker {
    std::string compressed;
  };
  struct Slot {
    bool whole = false;
    std::string data;
    std::optional<zip::VerifiedStream> verified;
  };
  std::vector<Worker> workers(std::max<size_t>(options.workers, 1));
  const size_t window = kEntriesInFlightPerWorker * workers.size();
  std::vector<Slot> slots(window);
  std::vector<char> buf;
  Result<void> failed;
  RunOrdered(
      entries.size(), options.workers, window,
      [&](size_t worker, size_t i) {
        Slot& slot = slots[i % window];
        const zip::Entry& f = entries[i];
        slot.whole = false;
        if (f.IsDir() ||
            !zip::Reader::FitsWhole(f, options.whole_entry_limit)) {
          return;
        }
        // A damaged entry is streamed again by the writer, which leaves
        // behind what a stream would.
        auto read =
            archive->ReadWhole(f, workers[worker].compressed, slot.data);
        slot.whole = read.has_value();
        if (read) slot.verified = *read;
      },
      [&](size_t i) {
        const Slot& slot = slots[i % window];
        const zip::Entry& f = entries[i];
        const std::string filePath = path::Join({dest, f.name});
        if (f.IsDir()) {
          // A directory that cannot be made shows up with the files inside
          // it.
          (void)MkdirAll(filePath, kDirMode);
          return true;
        }
        failed = extractFile(
            *archive, f, filePath, slot.whole ? &slot.data : nullptr,
            slot.whole ? slot.verified : std::nullopt, buf, streams);
        return failed.has_value();
      });
  return failed;
}

}  // namespace inkbinder
