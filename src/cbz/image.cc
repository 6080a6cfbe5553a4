#include "cbz/image.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/buffer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/read_at.h"
#include "zip/crc32.h"
#include "zip/whole_deflate.h"

namespace inkbinder::cbz {
namespace {

// Streamed pages are read and compressed in pieces of this size.
constexpr size_t kCopyChunk = 256 * 1024;
// A page read whole starts with a buffer of at least this size when its
// size is unknown.
constexpr size_t kMinReadBuffer = 64 * 1024;
// Pages prepared ahead of the one being written, per worker.
constexpr size_t kPagesInFlightPerWorker = 2;
// A page's own stream is copied when it is at most 1% (plus a few bytes, for
// the smallest pages) larger than the page; compressing a larger one again
// gives less.
constexpr uint64_t kMaxStreamGrowthDivisor = 100;
constexpr uint64_t kMaxStreamGrowthBytes = 16;

constexpr char kErrNoImages[] = "No images found in the epub.";

// What a worker keeps from one page to the next.
struct Worker {
  Worker() : compressor(zip::kDeflateLevel) {}
  zip::BufferCompressor compressor;
  std::string buffer;  // the page being read
};

// One page, made ready for the archive away from the writer. Its buffers
// keep their capacity for the next page that uses the same slot.
struct PreparedPage {
  std::optional<Error> open_error;  // no entry is started
  // Set when the page is stored by copying its stream from the archive.
  std::optional<zip::VerifiedStream> stream;
  // Set when the page was compressed whole: its data, CRC-32 and size.
  bool whole = false;
  std::string compressed;
  uint32_t crc = 0;
  uint64_t size = 0;
  // Otherwise the page starts with `head`; then comes `read_error`, or the
  // rest of `file` when it is still open.
  std::string head;
  std::optional<Error> read_error;
  File file;
  // The size its picture's header states (0 x 0: it cannot tell), once
  // read. A streamed page counts its bytes in `size` as it is written.
  std::optional<PictureSize> picture;

  void Reset() {
    open_error.reset();
    stream.reset();
    whole = false;
    compressed.clear();
    head.clear();
    read_error.reset();
    file = File();
    picture.reset();
  }
};

// The size the header of the open page file states, read from its start
// without moving its position.
std::optional<PictureSize> FilePictureSize(const File& file) {
  return ReadPictureSize([&file](uint64_t offset, char* buf, size_t n) {
           auto got = ReadAt(file, buf, n, offset);
           return got ? *got : size_t{0};
         })
      .value_or(PictureSize{});
}

// Opens `src` into `page` and, unless `streams` has its stream, reads and
// compresses all of it when it holds at most `limit` bytes; a larger page
// is left open for streaming, after what has been read of it. With
// `sized`, the picture's size is read too.
void PreparePageOrThrow(const std::string& src, size_t limit,
                        const zip::StreamIndex* streams, bool sized,
                        Worker& worker, PreparedPage& page) {
  page.Reset();
  auto file = File::Open(src, O_RDONLY);
  if (!file) {
    page.open_error = file.error();
    return;
  }
  struct stat st;
  const bool known = fstat(file->fd(), &st) == 0 && S_ISREG(st.st_mode);
  if (known && streams != nullptr) {
    if (auto stream = streams->Find(st);
        stream && stream->length <= stream->size +
                                        stream->size / kMaxStreamGrowthDivisor +
                                        kMaxStreamGrowthBytes) {
      page.stream = stream;
      if (sized) page.picture = FilePictureSize(*file);
      return;
    }
  }
  if (known && static_cast<uint64_t>(st.st_size) > limit) {
    if (sized) page.picture = FilePictureSize(*file);
    page.file = std::move(*file);
    return;
  }
  // One byte beyond the expected size shows the end of the file in the
  // same pass; reading stops once the page is known to exceed `limit`.
  std::string& data = worker.buffer;
  data.clear();  // not copied when the buffer grows
  ResizeForOverwrite(data, known ? static_cast<size_t>(st.st_size) + 1
                                 : std::min(limit + 1, kMinReadBuffer));
  size_t len = 0;
  for (;;) {
    if (len == data.size()) {
      if (len > limit) break;
      ResizeForOverwrite(
          data, std::min(limit + 1, std::max(2 * len, kMinReadBuffer)));
    }
    auto got = file->Read(data.data() + len, data.size() - len);
    if (!got) {
      page.read_error = got.error();
      break;
    }
    if (*got == 0) break;
    len += *got;
  }
  data.resize(len);
  if (sized) page.picture = ReadPictureSize(data).value_or(PictureSize{});
  if (page.read_error || len > limit ||
      !worker.compressor.Compress(data, page.compressed)) {
    // The writer streams the page, starting with what was read.
    page.head.swap(data);
    page.file = std::move(*file);
    return;
  }
  page.whole = true;
  page.crc = zip::Crc32(0, data.data(), len);
  page.size = len;
}

// PreparePageOrThrow, a page whose buffers cannot be had failing to open
// with "read SRC: cannot allocate memory": no entry is started for it.
void PreparePage(const std::string& src, size_t limit,
                 const zip::StreamIndex* streams, bool sized, Worker& worker,
                 PreparedPage& page) {
  try {
    PreparePageOrThrow(src, limit, streams, sized, worker, page);
  } catch (const std::bad_alloc&) {
    page.Reset();
    page.open_error = SystemError("read", src, ENOMEM);
  }
}

// Adds `page` to the archive as the entry `filename`, a stream being copied
// from `archive`.
Result<void> WritePage(PreparedPage& page, const std::string& filename,
                       const File* archive, zip::Writer& writer) {
  if (page.open_error) return std::unexpected(*page.open_error);
  if (page.stream) {
    return writer.AddCopied(filename, *archive, *page.stream);
  }
  if (page.whole) {
    return writer.AddPrecompressed(filename, page.compressed, page.crc,
                                   page.size);
  }
  if (auto ok = writer.CreateEntry(filename); !ok) return ok;
  page.size = page.head.size();
  if (!page.head.empty()) {
    if (auto ok = writer.Write(page.head.data(), page.head.size()); !ok) {
      return ok;
    }
  }
  if (page.read_error) return std::unexpected(*page.read_error);
  if (!page.file.is_open()) return {};
  auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    auto got = page.file.Read(chunk.get(), kCopyChunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    page.size += *got;
    if (auto ok = writer.Write(chunk.get(), *got); !ok) return ok;
  }
}

// The stream of a page file, noted by the first worker that finds it so
// that later mentions need not open the file again.
struct KnownStream {
  static constexpr uint8_t kUnknown = 0;
  static constexpr uint8_t kNoting = 1;
  static constexpr uint8_t kKnown = 2;
  std::atomic<uint8_t> state{kUnknown};
  zip::VerifiedStream stream;          // set before state becomes kKnown
  std::optional<PictureSize> picture;  // likewise, when it was read

  void Note(const zip::VerifiedStream& found, std::optional<PictureSize> size) {
    uint8_t expected = kUnknown;
    if (!state.compare_exchange_strong(expected, kNoting,
                                       std::memory_order_relaxed)) {
      return;
    }
    stream = found;
    picture = size;
    state.store(kKnown, std::memory_order_release);
  }
  std::optional<zip::VerifiedStream> Get() const {
    if (state.load(std::memory_order_acquire) != kKnown) return std::nullopt;
    return stream;
  }
};

}  // namespace

std::vector<std::string> Pages::List() const {
  std::vector<std::string> list;
  list.reserve(Order.size());
  for (uint32_t n : Order) list.push_back(Paths[n]);
  return list;
}

Pages Pages::Of(const std::vector<std::string>& paths) {
  Pages pages;
  std::unordered_map<std::string_view, uint32_t> numbers;
  pages.Order.reserve(paths.size());
  for (const std::string& path : paths) {
    auto [it, fresh] =
        numbers.try_emplace(path, static_cast<uint32_t>(pages.Paths.size()));
    if (fresh) pages.Paths.push_back(path);
    pages.Order.push_back(it->second);
  }
  return pages;
}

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
  Worker worker;
  PreparedPage page;
  PreparePage(src, kWholePageLimit, nullptr, false, worker, page);
  return WritePage(page, filename, nullptr, writer);
}

Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer) {
  return CopyImages(paths, writer, CopyOptions{});
}

Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer,
    const CopyOptions& options) {
  return CopyImages(paths, writer, options, nullptr);
}

Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer,
    const CopyOptions& options, const zip::StreamIndex* streams) {
  return CopyImages(Pages::Of(paths), writer, options, streams);
}

Result<std::vector<std::string>> CopyImages(const Pages& pages,
                                            zip::Writer& writer,
                                            const CopyOptions& options,
                                            const zip::StreamIndex* streams) {
  if (pages.empty()) return Fail(kErrNoImages);
  const File* archive = streams != nullptr ? &streams->archive() : nullptr;
  std::vector<Worker> workers(std::max<size_t>(options.workers, 1));
  const size_t window = kPagesInFlightPerWorker * workers.size();
  std::vector<PreparedPage> slots(window);
  auto known = std::make_unique<KnownStream[]>(
      streams != nullptr ? pages.Paths.size() : 0);
  const bool sized = options.facts != nullptr;
  if (sized) {
    options.facts->clear();
    options.facts->reserve(pages.size());
  }

  // The work goes by runs of pages that repeat one file: the first of a run
  // is prepared, and the writer writes it again for the rest.
  std::vector<uint32_t> runs;  // the first page of each
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i == 0 || pages.Order[i] != pages.Order[i - 1]) {
      runs.push_back(static_cast<uint32_t>(i));
    }
  }
  auto run_end = [&](size_t r) {
    return r + 1 < runs.size() ? runs[r + 1] : pages.size();
  };

  Worker own;  // the writer's, for a streamed page it reads again
  std::vector<std::string> images;
  images.reserve(pages.size());
  Result<void> failed;
  RunOrdered(
      runs.size(), options.workers, window,
      [&](size_t worker, size_t r) {
        PreparedPage& page = slots[r % window];
        const size_t i = runs[r];
        if (pages.LastPageError && i + 1 == pages.size()) {
          page.Reset();
          page.open_error = pages.LastPageError;
          return;
        }
        if (streams != nullptr) {
          if (auto stream = known[pages.Order[i]].Get()) {
            page.Reset();
            page.stream = stream;
            page.picture = known[pages.Order[i]].picture;
            return;
          }
        }
        if (options.wait_for && !options.wait_for(pages[i])) {
          page.Reset();
          page.open_error = Error{kErrPagesStopped};
          return;
        }
        PreparePage(pages[i], options.whole_page_limit, streams, sized,
                    workers[worker], page);
        if (page.stream) {
          known[pages.Order[i]].Note(*page.stream, page.picture);
        }
      },
      [&](size_t r) {
        PreparedPage& page = slots[r % window];
        for (size_t i = runs[r]; i < run_end(r); ++i) {
          std::string filename = PageEntryName(i, pages.size(), pages[i]);
          if (i == runs[r]) {
            failed = WritePage(page, filename, archive, writer);
          } else if (page.stream) {
            failed = writer.AddCopied(filename, *archive, *page.stream);
          } else if (page.whole) {
            failed = writer.AddPrecompressed(filename, page.compressed,
                                             page.crc, page.size);
          } else {
            PreparePage(pages[i], options.whole_page_limit, streams, sized, own,
                        page);
            failed = WritePage(page, filename, archive, writer);
          }
          if (!failed) break;
          images.push_back(std::move(filename));
          if (sized) {
            options.facts->push_back(
                PageFacts{page.stream ? page.stream->size : page.size,
                          page.picture.value_or(PictureSize{})});
          }
        }
        page.file = File();  // closed as soon as it is written
        return failed.has_value();
      });
  if (!failed) return std::unexpected(failed.error());
  return images;
}

}  // namespace inkbinder::cbz
