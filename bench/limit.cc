// inkbinder_limit BOOK.epub DIR: the work that no conversion of BOOK can
// avoid on this machine, for bench/run to time beside the program: every
// entry inflated and CRC-checked by zip::Reader on all cores, and written
// unpacked under DIR. Nothing else: no page list, no archive, no overlap
// check. The books are the bench's own, so names are trusted, apart from
// refusing absolute ones and ".." elements.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/buffer.h"
#include "base/error.h"
#include "base/file.h"
#include "base/path.h"
#include "unzip.h"
#include "zip/format.h"
#include "zip/reader.h"

namespace inkbinder {
namespace {

constexpr mode_t kDirMode = 0777;
constexpr mode_t kFileMode = 0666;
// Larger entries are streamed through this buffer, one at a time.
constexpr size_t kCopyChunk = 256 * 1024;

// Whether `name` stays inside the folder it is unpacked into.
bool IsRelativeDown(std::string_view name) {
  if (name.starts_with('/')) return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The directories of every entry under `dest`, each made once, before the
// files are written from several threads.
Result<void> MakeDirectories(const zip::Reader& reader,
                             const std::string& dest) {
  if (auto made = MkdirAll(dest, kDirMode); !made) return made;
  std::unordered_set<std::string> created{"."};
  for (const zip::Entry& entry : reader.entries()) {
    if (!IsRelativeDown(entry.name())) {
      return Fail(std::string(zip::kErrInsecurePath) + " " +
                  std::string(entry.name()));
    }
    std::string dir =
        entry.IsDir() ? path::Clean(entry.name()) : path::Dir(entry.name());
    if (!created.insert(dir).second) continue;
    if (auto ok = MkdirAll(path::Join({dest, dir}), kDirMode); !ok) return ok;
  }
  return {};
}

// Whether `entry` is read whole rather than streamed.
bool ReadsWhole(const zip::Entry& entry) {
  return zip::Reader::FitsWhole(entry, kWholeEntryLimit);
}

// Writes the file entry `entry` to `target`: read whole into `buffer` (of
// at least its size and its compressed size together) when it fits, else
// streamed while holding `stream_mutex` (the reader promises no concurrent
// streams). Fails with the reader's or the file's error.
Result<void> WriteEntry(zip::Reader& reader, const zip::Entry& entry,
                        const std::string& target, std::span<char> buffer,
                        std::mutex& stream_mutex) {
  auto file = File::Open(target, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (!file) return std::unexpected(file.error());
  if (ReadsWhole(entry)) {
    if (auto read = reader.ReadWhole(entry, buffer); !read) {
      return std::unexpected(read.error());
    }
    auto written = file->WriteAll(buffer.data(),
                                  static_cast<size_t>(entry.uncompressed_size));
    if (!written) return written;
    return file->Close();
  }
  std::lock_guard lock(stream_mutex);
  auto stream = reader.OpenEntry(entry);
  if (!stream) return std::unexpected(stream.error());
  std::string chunk(kCopyChunk, '\0');
  for (;;) {
    auto got = (*stream)->Read(chunk.data(), chunk.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto written = file->WriteAll(chunk.data(), *got); !written) {
      return written;
    }
  }
  return file->Close();
}

// Unpacks `book` into `dest` on one thread per core, the entries handed
// out in central-directory order. Fails with the first error any thread
// met.
Result<void> Unpack(const std::string& book, const std::string& dest) {
  auto reader = zip::Reader::Open(book);
  if (!reader) return std::unexpected(reader.error());
  if (auto made = MakeDirectories(*reader, dest); !made) return made;

  const std::span<const zip::Entry> entries = reader->entries();
  // Each thread's buffer is sized once for the largest entry read whole,
  // content and compressed data (in huge pages when that is large), not
  // grown entry after entry.
  uint64_t most = 0, most_compressed = 0;
  for (const zip::Entry& entry : entries) {
    if (!ReadsWhole(entry)) continue;
    most = std::max(most, entry.uncompressed_size);
    most_compressed = std::max(most_compressed, entry.compressed_size);
  }
  std::atomic<size_t> next = 0;
  std::atomic<bool> stop = false;
  std::mutex stream_mutex, error_mutex;
  Result<void> outcome;
  auto work = [&] {
    std::string buffer;
    ResizeForOverwrite(buffer, static_cast<size_t>(most + most_compressed));
    while (!stop) {
      const size_t i = next++;
      if (i >= entries.size()) break;
      const zip::Entry& entry = entries[i];
      if (entry.IsDir()) continue;
      auto written =
          WriteEntry(*reader, entry, path::Join({dest, entry.name()}), buffer,
                     stream_mutex);
      if (!written) {
        std::lock_guard lock(error_mutex);
        if (!stop.exchange(true)) outcome = written;
      }
    }
  };
  {
    std::vector<std::jthread> threads(
        std::max(1u, std::thread::hardware_concurrency()));
    for (auto& thread : threads) thread = std::jthread(work);
  }
  return outcome;
}

}  // namespace
}  // namespace inkbinder

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: inkbinder_limit BOOK.epub DIR\n");
    return 2;
  }
  if (auto done = inkbinder::Unpack(argv[1], argv[2]); !done) {
    std::fprintf(stderr, "inkbinder_limit: %s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
