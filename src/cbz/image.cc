#include "cbz/image.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/buffer.h"
#include "base/file.h"
#include "base/limits.h"
#include "base/mapped_memory.h"
#include "base/read_at.h"
#include "zip/crc32.h"
#include "zip/whole_deflate.h"

namespace inkbinder::cbz {
namespace {

constexpr char kErrNoImages[] = "No images found in the epub.";

// What a worker thread keeps from one page to the next: its compressor.
struct PageScratch {
  PageScratch() : compressor(zip::kDeflateLevel) {}
  zip::BufferCompressor compressor;
};

// `n` bytes rounded up to whole pages of memory, as they are mapped.
size_t InPages(size_t n) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// The memory of pages read whole, in mappings of whole pages, each charged
// to the budget for as long as it exists. A mapping given back is kept for
// a later page, so that pages of similar sizes map their memory once; what
// is kept goes back to the budget as soon as a page would otherwise wait.
class PageMemory {
 public:
  explicit PageMemory(MemoryBudget& budget) : budget_(budget) {}
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  ~PageMemory() {
    std::lock_guard lock(mu_);
    FlushLocked();
  }

  // Into `out`, mappings of at least sizes[0] and sizes[1] bytes (whole
  // pages) for one page: kept ones where they fit, new ones otherwise.
  // With `wait`, waits for the budget to have their bytes, until `stop` is
  // set; without, takes only what it has free now. False when they cannot
  // be had so. Fails as MappedMemory::Map.
  Result<bool> Get(const size_t (&sizes)[2], MappedMemory (&out)[2], bool wait,
                   const std::atomic<bool>& stop) {
    size_t needed = 0;
    {
      std::lock_guard lock(mu_);
      for (int k = 0; k < 2; ++k) {
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
          if (it->size() >= sizes[k] &&
              (best == kept_.end() || it->size() < best->size())) {
            best = it;
          }
        }
        if (best != kept_.end()) {
          out[k] = std::move(*best);
          kept_.erase(best);
        } else {
          needed += sizes[k];
        }
      }
      if (needed == 0 || budget_.TryTake(needed)) return Map(sizes, out);
      FlushLocked();
      if (budget_.TryTake(needed)) return Map(sizes, out);
      if (wait) ++waiting_;
    }
    bool taken = false;
    if (wait) {
      taken = budget_.Take(needed, stop);
      std::lock_guard lock(mu_);
      --waiting_;
    }
    if (!taken) {
      Put(std::move(out[0]));
      Put(std::move(out[1]));
      return false;
    }
    return Map(sizes, out);
  }

  // Gives back a mapping from Get (an empty one is nothing).
  void Put(MappedMemory memory) {
    if (memory.size() == 0) return;
    std::lock_guard lock(mu_);
    if (waiting_ == 0 && kept_.size() < kMaxKeptPageMappings) {
      kept_.push_back(std::move(memory));
      return;
    }
    const size_t size = memory.size();
    memory = MappedMemory();
    budget_.GiveBack(size);
  }

 private:
  // Maps those of `out` still empty, their bytes taken from the budget,
  // which gets back those that cannot be mapped.
  Result<bool> Map(const size_t (&sizes)[2], MappedMemory (&out)[2]) {
    Result<bool> result = true;
    for (int k = 0; k < 2; ++k) {
      if (out[k].size() != 0) continue;
      auto mapped = result ? MappedMemory::Map(sizes[k])
                           : Result<MappedMemory>(MappedMemory());
      if (!mapped || mapped->size() == 0) {
        budget_.GiveBack(sizes[k]);
        if (!mapped) result = std::unexpected(mapped.error());
        continue;
      }
      out[k] = *std::move(mapped);
      out[k].AdviseHugePages();
    }
    if (!result) {
      for (MappedMemory& memory : out) {
        const size_t size = memory.size();
        memory = MappedMemory();
        budget_.GiveBack(size);
      }
    }
    return result;
  }

  void FlushLocked() {
    size_t bytes = 0;
    for (const MappedMemory& memory : kept_) bytes += memory.size();
    kept_.clear();
    budget_.GiveBack(bytes);
  }

  MemoryBudget& budget_;
  std::mutex mu_;
  std::vector<MappedMemory> kept_;  // under mu_
  size_t waiting_ = 0;              // callers waiting for the budget
};

// Has the memory for one page given into `out` by a PageMemory, in page
// order; false when it cannot be had.
using TakeMemory = std::function<Result<bool>(const size_t (&sizes)[2],
                                              MappedMemory (&out)[2])>;

// One page, made ready for the archive away from the writer. Its memory is
// given back once it is written.
struct PreparedPage {
  std::optional<Error> open_error;  // no entry is started
  // Set when the page is stored by copying its stream from the archive.
  std::optional<zip::VerifiedStream> stream;
  // Set when the page was compressed whole: its stream in `compressed`,
  // CRC-32 and size.
  bool whole = false;
  MappedMemory compressed;
  size_t compressed_size = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  // Otherwise the page starts with the first `head_size` bytes of `head`;
  // then comes `read_error`, or the rest of `file` when it is still open.
  MappedMemory head;
  size_t head_size = 0;
  std::optional<Error> read_error;
  File file;
  // For a piece streamed: the rest of it, in `piece_file` from `next` on.
  const File* piece_file = nullptr;
  uint64_t next = 0;
  uint64_t left = 0;
  PageMemory* memory = nullptr;  // that `head` and `compressed` go back to
  // The size its picture's header states (0 x 0: it cannot tell), once
  // read. A streamed page counts its bytes in `size` as it is written.
  std::optional<PictureSize> picture;

  // Gives back `head` and `compressed`.
  void GiveBack() {
    if (memory == nullptr) return;
    memory->Put(std::exchange(head, MappedMemory()));
    memory->Put(std::exchange(compressed, MappedMemory()));
  }
  void Reset() {
    open_error.reset();
    stream.reset();
    whole = false;
    GiveBack();
    compressed_size = 0;
    head_size = 0;
    read_error.reset();
    file = File();
    piece_file = nullptr;
    next = left = 0;
    picture.reset();
  }
  ~PreparedPage() { GiveBack(); }
};

// The size the header of the open page file states, read from its start
// without moving its position; for a piece, from the start of its `size`
// bytes at `start`.
std::optional<PictureSize> FilePictureSize(const File& file, uint64_t start = 0,
                                           uint64_t size = UINT64_MAX) {
  return ReadPictureSize([&](uint64_t offset, char* buf, size_t n) {
           if (offset >= size) return size_t{0};
           n = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
           auto got = ReadAt(file, buf, n, start + offset);
           return got ? *got : size_t{0};
         })
      .value_or(PictureSize{});
}

// Compresses the whole page that `page.head` holds into `page.compressed`,
// giving back the memory it then no longer needs. False when it cannot be
// compressed so: the page is then streamed from what `head` holds on.
bool CompressHead(PageScratch& scratch, PageMemory& memory,
                  PreparedPage& page) {
  const std::string_view data(page.head.data(), page.head_size);
  auto compressed = scratch.compressor.Compress(
      data, std::span<char>(page.compressed.data(), page.compressed.size()));
  if (!compressed) {
    memory.Put(std::exchange(page.compressed, MappedMemory()));
    return false;
  }
  page.whole = true;
  page.compressed_size = *compressed;
  page.crc = zip::Crc32(0, data.data(), data.size());
  page.size = data.size();
  memory.Put(std::exchange(page.head, MappedMemory()));
  page.head_size = 0;
  return true;
}

// Where a page's bytes are: a file of its own, or a piece of a file that
// is open already.
struct PageSource {
  const std::string& path;
  const File* piece_file = nullptr;  // set for a piece
  uint64_t offset = 0;
  uint64_t size = 0;
};

PageSource SourceOf(const Pages& pages, size_t i) {
  if (!pages.IsPiece(i)) return PageSource{pages[i]};
  const Pages::Piece& piece = pages.PieceOf(i);
  return PageSource{pages[i], pages.PieceFile.get(), piece.offset, piece.size};
}

// Makes `page` ready from the piece `src`: read and compressed whole when
// it holds at most `limit` bytes and its memory can be had, else left to
// be streamed. With `sized`, the picture's size is read from the bytes
// read, or from the piece's start when it is streamed.
void PreparePiece(const PageSource& src, size_t limit, bool sized,
                  PageScratch& scratch, PageMemory& memory,
                  const TakeMemory& take, PreparedPage& page) {
  page.piece_file = src.piece_file;
  page.next = src.offset;
  page.left = src.size;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(src.size, limit));
  MappedMemory buffers[2];
  const auto had =
      src.size > limit
          ? Result<bool>(false)
          : take({InPages(size), InPages(scratch.compressor.Bound(size))},
                 buffers);
  page.memory = &memory;
  page.head = std::move(buffers[0]);
  page.compressed = std::move(buffers[1]);
  if (!had) {
    page.read_error = had.error();
    return;
  }
  if (!*had) {
    if (sized) {
      page.picture = FilePictureSize(*src.piece_file, src.offset, src.size);
    }
    return;
  }
  const std::string_view data(page.head.data(), size);
  if (auto read =
          ReadExactlyAt(*src.piece_file, page.head.data(), size, src.offset);
      !read) {
    page.read_error = read.error();
    memory.Put(std::exchange(page.compressed, MappedMemory()));
    return;
  }
  if (sized) page.picture = ReadPictureSize(data).value_or(PictureSize{});
  page.head_size = size;
  page.next += size;
  page.left -= size;
  CompressHead(scratch, memory, page);
}

// Opens `src` into `page` and, unless `streams` has its stream, reads and
// compresses all of it when it holds at most `limit` bytes; a larger page
// is left open for streaming, after what has been read of it. The memory
// for reading and compressing it is had first, all at once, through `take`
// from `memory`; without it the page is streamed. With `sized`, the
// picture's size is read too.
void PreparePageOrThrow(const PageSource& source, size_t limit,
                        const zip::StreamIndex* streams, bool sized,
                        PageScratch& scratch, PageMemory& memory,
                        const TakeMemory& take, PreparedPage& page) {
  page.Reset();
  if (source.piece_file != nullptr) {
    PreparePiece(source, limit, sized, scratch, memory, take, page);
    return;
  }
  const std::string& src = source.path;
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
  // same pass; a page of unknown size may take `limit` bytes.
  const size_t want = known ? static_cast<size_t>(st.st_size) + 1 : limit + 1;
  const size_t in_bytes = InPages(want);
  const size_t out_bytes = InPages(scratch.compressor.Bound(want - 1));
  page.file = std::move(*file);
  MappedMemory buffers[2];
  const auto had = take({in_bytes, out_bytes}, buffers);
  page.memory = &memory;
  page.head = std::move(buffers[0]);
  page.compressed = std::move(buffers[1]);
  if (!had) {
    page.read_error = had.error();
    return;
  }
  if (!*had) {
    if (sized) page.picture = FilePictureSize(page.file);
    return;
  }
  char* data = page.head.data();
  size_t len = 0;
  while (len < want) {
    auto got = page.file.Read(data + len, want - len);
    if (!got) {
      page.read_error = got.error();
      break;
    }
    if (*got == 0) break;
    len += *got;
  }
  page.head_size = len;
  if (sized) {
    page.picture =
        ReadPictureSize(std::string_view(data, len)).value_or(PictureSize{});
  }
  // A page that grew since it was looked at is streamed, as is one that
  // cannot be compressed whole.
  if (page.read_error || len == want) {
    memory.Put(std::exchange(page.compressed, MappedMemory()));
    return;
  }
  if (CompressHead(scratch, memory, page)) page.file = File();
}

// PreparePageOrThrow, a page whose buffers cannot be had failing to open
// with "read SRC: cannot allocate memory": no entry is started for it.
void PreparePage(const PageSource& src, size_t limit,
                 const zip::StreamIndex* streams, bool sized,
                 PageScratch& scratch, PageMemory& memory,
                 const TakeMemory& take, PreparedPage& page) {
  try {
    PreparePageOrThrow(src, limit, streams, sized, scratch, memory, take, page);
  } catch (const std::bad_alloc&) {
    page.Reset();
    page.open_error = SystemError("read", src.path, ENOMEM);
  }
}

// Reads the next bytes of the streamed `page` into `buf`: from its file, or
// the rest of its piece. 0 at its end; a piece that ends early fails with
// "unexpected EOF".
Result<size_t> ReadOn(PreparedPage& page, char* buf, size_t n) {
  if (page.piece_file == nullptr) return page.file.Read(buf, n);
  n = static_cast<size_t>(std::min<uint64_t>(n, page.left));
  if (n == 0) return 0;
  auto got = ReadAt(*page.piece_file, buf, n, page.next);
  if (got && *got == 0) return Fail("unexpected EOF");
  if (got) {
    page.next += *got;
    page.left -= *got;
  }
  return got;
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
    return writer.AddPrecompressed(
        filename,
        std::string_view(page.compressed.data(), page.compressed_size),
        page.crc, page.size);
  }
  if (auto ok = writer.CreateEntry(filename); !ok) return ok;
  page.size = page.head_size;
  if (page.head_size > 0) {
    if (auto ok = writer.Write(page.head.data(), page.head_size); !ok) {
      return ok;
    }
  }
  if (page.read_error) return std::unexpected(*page.read_error);
  if (!page.file.is_open() && page.left == 0) return {};
  auto chunk = std::make_unique_for_overwrite<char[]>(kStreamedPageChunk);
  for (;;) {
    auto got = ReadOn(page, chunk.get(), kStreamedPageChunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    page.size += *got;
    if (auto ok = writer.Write(chunk.get(), *got); !ok) return ok;
  }
}

// Writes the pages that are small pieces on the writer's own thread: each
// is read, compressed and added there, through buffers kept for the next.
class SmallPieceWriter {
 public:
  SmallPieceWriter(const Pages& pages, zip::Writer& writer,
                   PageScratch& scratch, std::vector<PageFacts>* facts)
      : pages_(pages), writer_(writer), scratch_(scratch), facts_(facts) {}

  // Writes pages [first, end), which repeat one piece, appending their
  // entry names to `names`. Fails with the piece file's read error or the
  // writer's error.
  Result<void> Write(size_t first, size_t end,
                     std::vector<std::string>& names) {
    const Pages::Piece& piece = pages_.PieceOf(first);
    ResizeForOverwrite(in_, static_cast<size_t>(piece.size));
    if (auto read = ReadExactlyAt(*pages_.PieceFile, in_.data(), in_.size(),
                                  piece.offset);
        !read) {
      return read;
    }
    if (auto ok = scratch_.compressor.Compress(in_, out_); !ok) return ok;
    const uint32_t crc = zip::Crc32(0, in_.data(), in_.size());
    for (size_t i = first; i < end; ++i) {
      std::string name = pages_.EntryName(i);
      if (auto ok = writer_.AddPrecompressed(name, out_, crc, in_.size());
          !ok) {
        return ok;
      }
      names.push_back(std::move(name));
      if (facts_ != nullptr) {
        facts_->push_back(PageFacts{
            in_.size(), ReadPictureSize(in_).value_or(PictureSize{})});
      }
    }
    return {};
  }

 private:
  const Pages& pages_;
  zip::Writer& writer_;
  PageScratch& scratch_;
  std::vector<PageFacts>* facts_;
  std::string in_, out_;
};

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

Result<void> copyFile(const std::string& src, const std::string& filename,
                      zip::Writer& writer) {
  PageScratch scratch;
  MemoryBudget budget(kRunMemory);
  PageMemory memory(budget);
  const std::atomic<bool> stop{false};
  PreparedPage page;
  PreparePage(
      PageSource{src}, kWholePageLimit, nullptr, false, scratch, memory,
      [&](const size_t(&sizes)[2], MappedMemory(&out)[2]) {
        return memory.Get(sizes, out, false, stop);
      },
      page);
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
  std::vector<PageScratch> scratch(std::max<size_t>(options.workers, 1));
  const size_t window = kPagesInFlightPerWorker * scratch.size();
  auto known = std::make_unique<KnownStream[]>(
      streams != nullptr ? pages.Paths.size() : 0);
  MemoryBudget own_budget(options.memory != nullptr ? 0 : kRunMemory);
  MemoryBudget& budget =
      options.memory != nullptr ? *options.memory : own_budget;
  std::atomic<bool> stop{false};
  // Before the slots, which give their memory back to it.
  PageMemory memory(budget);
  std::vector<PreparedPage> slots(window);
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
  // Jobs are runs, but for runs of small pieces in a row, which make one
  // job that the writer does itself: a hand-over between threads would
  // cost more than the page.
  auto small = [&](size_t r) {
    const size_t i = runs[r];
    return pages.IsPiece(i) && pages.PieceOf(i).size <= kSmallPieceBytes;
  };
  std::vector<uint32_t> jobs;  // the first run of each
  std::vector<bool> small_job;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (r > 0 && small_job.back() && small(r) &&
        r - jobs.back() < kSmallPiecesPerJob) {
      continue;
    }
    jobs.push_back(static_cast<uint32_t>(r));
    small_job.push_back(small(r));
  }
  auto job_end = [&](size_t j) {
    return j + 1 < jobs.size() ? jobs[j + 1] : runs.size();
  };

  // Jobs take their memory in turn, each once the job before has taken
  // what it needs (or found it needs nothing): the memory is given back in
  // the order the pages are written, so the oldest job waiting always gets
  // it once the pages before it are written and whatever else holds the
  // budget lets go of it.
  std::mutex turn_mu;
  std::condition_variable turn_changed;
  size_t turn = 0;  // under turn_mu: the job whose turn it is
  auto wait_turn = [&](size_t r) {
    std::unique_lock lock(turn_mu);
    turn_changed.wait(lock, [&] { return turn == r || stop.load(); });
    return !stop.load();
  };
  auto pass_turn = [&](size_t r) {
    {
      std::lock_guard lock(turn_mu);
      if (turn == r) turn = r + 1;
    }
    turn_changed.notify_all();
  };
  // Ends every wait of the runs (for their turn, for memory): after a page
  // fails, and when anything leaves a job by an exception, so that the
  // workers finish and can be joined before it goes on.
  auto stop_all = [&] {
    stop = true;
    { std::lock_guard lock(turn_mu); }
    turn_changed.notify_all();
    budget.Wake();
  };

  PageScratch own;  // the writer's, for a page it reads again or itself
  SmallPieceWriter small_pieces(pages, writer, own, options.facts);
  std::vector<std::string> images;
  images.reserve(pages.size());
  Result<void> written;  // the last page written, or why it was not
  RunOrdered(
      jobs.size(), options.workers, window,
      [&](size_t worker, size_t j) {
        try {
          if (small_job[j]) {
            (void)wait_turn(j);
            pass_turn(j);
            return;
          }
          bool passed = false;
          auto take = [&](const size_t(&sizes)[2],
                          MappedMemory(&out)[2]) -> Result<bool> {
            Result<bool> had = false;
            if (wait_turn(j)) had = memory.Get(sizes, out, true, stop);
            pass_turn(j);
            passed = true;
            return had;
          };
          PreparedPage& page = slots[j % window];
          const size_t i = runs[jobs[j]];
          // A piece is the program's own: nothing to wait for, no stream.
          const bool piece = pages.IsPiece(i);
          if (pages.LastPageError && i + 1 == pages.size()) {
            page.Reset();
            page.open_error = pages.LastPageError;
          } else if (auto stream = streams != nullptr && !piece
                                       ? known[pages.Order[i]].Get()
                                       : std::nullopt) {
            page.Reset();
            page.stream = stream;
            page.picture = known[pages.Order[i]].picture;
          } else if (!piece && options.wait_for &&
                     !options.wait_for(pages[i])) {
            page.Reset();
            page.open_error = Error{kErrUnpackingFailedFirst};
          } else {
            PreparePage(SourceOf(pages, i), options.whole_page_limit, streams,
                        sized, scratch[worker], memory, take, page);
            if (page.stream) {
              known[pages.Order[i]].Note(*page.stream, page.picture);
            }
          }
          if (!passed) {
            (void)wait_turn(j);
            pass_turn(j);
          }
        } catch (...) {
          stop_all();
          throw;
        }
      },
      [&](size_t j) {
        try {
          if (small_job[j]) {
            for (size_t r = jobs[j]; r < job_end(j) && written; ++r) {
              written = small_pieces.Write(runs[r], run_end(r), images);
            }
            if (!written) stop_all();
            return written.has_value();
          }
          const size_t r = jobs[j];
          PreparedPage& page = slots[j % window];
          for (size_t i = runs[r]; i < run_end(r); ++i) {
            std::string filename = pages.EntryName(i);
            if (i == runs[r]) {
              written = WritePage(page, filename, archive, writer);
            } else if (page.stream) {
              written = writer.AddCopied(filename, *archive, *page.stream);
            } else if (page.whole) {
              written = writer.AddPrecompressed(
                  filename,
                  std::string_view(page.compressed.data(),
                                   page.compressed_size),
                  page.crc, page.size);
            } else {
              // Pages after this one may hold the memory: it is taken only
              // when free now, the page being streamed otherwise.
              PreparePage(
                  SourceOf(pages, i), options.whole_page_limit, streams, sized,
                  own, memory,
                  [&](const size_t(&sizes)[2], MappedMemory(&out)[2]) {
                    return memory.Get(sizes, out, false, stop);
                  },
                  page);
              written = WritePage(page, filename, archive, writer);
            }
            if (!written) break;
            images.push_back(std::move(filename));
            if (sized) {
              options.facts->push_back(
                  PageFacts{page.stream ? page.stream->size : page.size,
                            page.picture.value_or(PictureSize{})});
            }
          }
          // Closed and given back as soon as it is written.
          page.Reset();
          if (!written) stop_all();
          return written.has_value();
        } catch (...) {
          stop_all();
          throw;
        }
      });
  if (!written) return std::unexpected(written.error());
  if (sized) MarkDoublePages(*options.facts);
  return images;
}

}  // namespace inkbinder::cbz
