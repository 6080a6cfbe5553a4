#include "unzip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/limits.h"
#include "base/path.h"
#include "zip/format.h"
#include "zip/reader.h"

namespace inkbinder {
namespace {

constexpr mode_t kDirMode = 0777;

// The destination directory and the directory last written to, both held
// open: each entry's directories are reached from descriptors beneath the
// destination, one element at a time, and entries that follow one another
// in a directory do not walk its path again.
class Destination {
 public:
  explicit Destination(const std::string& dest)
      : top_path_(path::Clean(dest)) {}

  // Where the part of `target` (path::Join of the destination and a name,
  // inside the destination) relative to the destination begins.
  size_t RelativeStart(std::string_view target) const {
    if (target == top_path_) return target.size();
    if (top_path_ == ".") return 0;
    if (top_path_ == "/") return 1;
    return top_path_.size() + 1;
  }

  // The directory target[0, end), whose part relative to the destination
  // begins at `start`, opened and made as needed (the destination too, with
  // its parents). Fails like MkdirAll and MkdirAllBeneath.
  Result<const File*> Open(std::string_view target, size_t start, size_t end) {
    if (!top_.is_open()) {
      auto top = OpenDirAll(top_path_, kDirMode);
      if (!top) return std::unexpected(top.error());
      top_ = std::move(*top);
    }
    const std::string_view rel =
        start < end ? target.substr(start, end - start) : std::string_view();
    if (rel.empty()) return &top_;
    const File* from = &top_;
    size_t from_start = start;
    if (cached_.is_open()) {
      if (rel == cached_rel_) return &cached_;
      if (rel.starts_with(cached_rel_) && rel[cached_rel_.size()] == '/') {
        from = &cached_;
        from_start = start + cached_rel_.size() + 1;
      }
    }
    auto dir =
        MkdirAllBeneath(*from, target.substr(0, end), from_start, kDirMode);
    if (!dir) return std::unexpected(dir.error());
    cached_ = std::move(*dir);
    cached_rel_.assign(rel);
    return &cached_;
  }

 private:
  const std::string top_path_;
  File top_;
  std::string cached_rel_;  // relative to the destination, never empty
  File cached_;
};

// Writes one file entry to `filePath`, creating its parents as needed.
// `data` is the entry's content when it has already been read and checked,
// `verified` then its stream; without data the entry is streamed, which
// also finds what is wrong with it. Notes the file in `streams`, if any.
Result<void> extractFile(zip::Reader& archive, const zip::Entry& f,
                         Destination& out, const std::string& filePath,
                         std::optional<std::string_view> data,
                         std::optional<zip::VerifiedStream> verified,
                         std::vector<char>& buf, zip::StreamIndex* streams) {
  const size_t start = out.RelativeStart(filePath);
  const size_t slash = filePath.rfind('/');
  const bool nested = slash != std::string::npos && slash >= start;
  auto dir = out.Open(filePath, start, nested ? slash : start);
  if (!dir) return std::unexpected(dir.error());
  // The destination itself, as a file, is ".": a directory, which open
  // refuses.
  std::string_view name =
      std::string_view(filePath).substr(nested ? slash + 1 : start);
  if (name.empty()) name = ".";
  // Only directories and regular files are ever created here, so the last
  // element is never a link of ours; one that is there anyway is not
  // followed.
  auto destFile =
      File::OpenAt(**dir, name, filePath,
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, f.Mode() & 07777);
  if (!destFile) return std::unexpected(destFile.error());
  if (data) {
    if (auto written = destFile->WriteAll(data->data(), data->size());
        !written) {
      return written;
    }
  } else {
    auto file = archive.OpenEntry(f);
    if (!file) return std::unexpected(file.error());
    if (buf.empty()) buf.resize(kStreamedEntryChunk);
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
  // A failing close may be a write that did not reach the disk.
  return destFile->Close();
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
  const std::span<const zip::Entry> entries = archive->entries();

  // Every target is checked before anything is written; the landing order
  // is told of each as it is checked, and of nothing until all pass.
  Destination out(dest);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string target = path::Join({dest, entries[i].name()});
    if (!path::IsInside(target, dest)) return Fail(zip::kErrInsecurePath);
    if (options.landing_order != nullptr) {
      options.landing_order->Note(
          std::string_view(target).substr(
              std::min(out.RelativeStart(target), target.size())),
          i);
    }
  }
  if (auto apart = archive->CheckOverlaps(); !apart) return apart;
  if (options.entries_written) options.entries_written(0);
  if (streams != nullptr) {
    streams->Reserve(static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const zip::Entry& f) { return !f.IsDir(); })));
  }

  // Workers read and decompress file entries ahead into buffers drawn from
  // one region of options.read_ahead_bytes; the entries are written here,
  // in order, exactly as if each were streamed. An entry whose buffer would
  // not fit in that region is streamed.
  auto read_whole = [&](const zip::Entry& f) {
    return !f.IsDir() && zip::Reader::FitsWhole(f, options.whole_entry_limit) &&
           zip::Reader::WholeBufferSize(f) <= options.read_ahead_bytes;
  };
  struct Slot {
    bool whole = false;
    std::optional<zip::VerifiedStream> verified;
  };
  std::vector<Slot> slots(kEntriesInFlight);
  std::vector<char> buf;
  Result<void> written;  // the last entry written, or why it was not
  RunOrderedInBudget(
      entries.size(), options.workers,
      OrderedBudget{.window = kEntriesInFlight,
                    .bytes = options.read_ahead_bytes,
                    .batch = kBatchEntries,
                    .batch_bytes = kBatchBytes,
                    .large_jobs = kLargeEntriesPerWorker *
                                  std::max<size_t>(options.workers, 1),
                    .shared = options.memory},
      [&](size_t i) -> std::optional<size_t> {
        const zip::Entry& f = entries[i];
        if (!read_whole(f)) return std::nullopt;
        return static_cast<size_t>(zip::Reader::WholeBufferSize(f));
      },
      [&](size_t, size_t i, std::span<char> buffer) {
        Slot& slot = slots[i % kEntriesInFlight];
        const zip::Entry& f = entries[i];
        slot.whole = false;
        // Without the memory for its buffer, an entry is streamed.
        if (buffer.size() != zip::Reader::WholeBufferSize(f)) return;
        // A damaged entry is streamed again by the writer, which leaves
        // behind what a stream would.
        auto read = archive->ReadWhole(f, buffer);
        slot.whole = read.has_value();
        if (read) slot.verified = *read;
      },
      [&](size_t i, std::span<char> buffer) {
        if (options.before_entry) options.before_entry(i);
        if (i % kReleaseStep == 0) archive->ReleaseEntriesBefore(i);
        Slot& slot = slots[i % kEntriesInFlight];
        const zip::Entry& f = entries[i];
        // Entries that are not read whole never reach the workers.
        if (!read_whole(f)) slot.whole = false;
        const std::string filePath = path::Join({dest, f.name()});
        if (f.IsDir()) {
          // A directory that cannot be made shows up with the files inside
          // it.
          (void)out.Open(filePath, out.RelativeStart(filePath),
                         filePath.size());
          if (options.entries_written) options.entries_written(i + 1);
          return true;
        }
        std::optional<std::string_view> data;
        if (slot.whole) {
          data = std::string_view(buffer.data(),
                                  static_cast<size_t>(f.uncompressed_size));
        }
        written = extractFile(*archive, f, out, filePath, data,
                              slot.whole ? slot.verified : std::nullopt, buf,
                              streams);
        if (written && options.entries_written) options.entries_written(i + 1);
        return written.has_value();
      });
  return written;
}

}  // namespace inkbinder
