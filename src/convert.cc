#include "convert.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "background_unzip.h"
#include "base/excerpt.h"
#include "base/file.h"
#include "base/limits.h"
#include "base/memory_budget.h"
#include "base/output_file.h"
#include "base/path.h"
#include "base/remove_tree.h"
#include "cbz/image.h"
#include "cbz/metadata.h"
#include "epub/container.h"
#include "epub/package.h"
#include "exit_status.h"
#include "pages.h"
#include "zip/stream_index.h"
#include "zip/writer.h"

namespace inkbinder {
namespace {

constexpr mode_t kExtractionDirMode = 0700;

std::optional<ConvertFailure> Failure(Error error, int code) {
  return ConvertFailure{std::move(error), code};
}

// The failure of a run that ran out of memory, by the status it has then:
// kExitNoInput while the book is read, kExitCantCreate once the output is
// made.
std::optional<ConvertFailure> OutOfMemory(int status, const std::string& input,
                                          const std::string& output) {
  if (status == kExitNoInput) {
    return Failure(SystemError("read", input, ENOMEM), kExitNoInput);
  }
  return Failure(SystemError("write", output, ENOMEM), kExitCantCreate);
}

// Removes the extraction directory `dir`; whatever cannot be removed stays,
// without a word, and so does all of it when memory runs out.
void RemoveQuietly(const std::string& dir) {
  try {
    (void)RemoveTree(dir);
  } catch (const std::bad_alloc&) {
  }
}

// What stops the archive when the unpacking has failed: the unpacking's own
// error is reported instead.
std::optional<ConvertFailure> UnpackingFailedFirst() {
  return Failure(Error{cbz::kErrUnpackingFailedFirst}, kExitNoInput);
}

// Writes the archive into `archive` (created for `output`) from the book
// unpacking into `epubDir`, reading each file once it is final. Leaves the
// archive finished but not in place. Sets `status` to kExitCantCreate
// just before the output is made.
std::optional<ConvertFailure> WriteArchive(
    BackgroundUnzip& unpacking, const std::string& epubDir,
    const std::string& output, const std::string& series,
    const ConvertOptions& options, const zip::StreamIndex& streams,
    MemoryBudget& memory, QuoteAllowance& allowance,
    std::optional<OutputFile>& archive, int& status) {
  if (!unpacking.WaitFor(path::Join({epubDir, "META-INF", "container.xml"}))) {
    return UnpackingFailedFirst();
  }
  auto rootfile = epub::FetchRootfile(epubDir);
  if (!rootfile) return Failure(rootfile.error(), kExitNoInput);
  const std::string rootdir = path::Dir(*rootfile);

  if (!unpacking.WaitFor(*rootfile)) return UnpackingFailedFirst();
  auto package = epub::ParseRootfile(*rootfile, MetadataKeepFor(options));
  if (!package) return Failure(package.error(), kExitNoInput);

  cbz::Pages pages;
  if (options.all_pages) {
    auto pictures = PictureList(
        *package, rootdir, epubDir,
        {.wait_for =
             [&](const std::string& path) { return unpacking.WaitFor(path); },
         .note = options.note,
         .allowance = &allowance});
    // The file of data: pictures is written as the book is unpacked.
    if (!pictures) return Failure(pictures.error(), kExitNoInput);
    pages = *std::move(pictures);
  } else {
    pages = PageList(*package, rootdir, epubDir,
                     [&](const std::string& page) -> Result<std::string> {
                       if (!unpacking.WaitFor(page))
                         return Fail(cbz::kErrUnpackingFailedFirst);
                       return getImage(page);
                     });
  }

  // An output written in place (a device, a pipe) receives nothing before
  // the book is known to unpack.
  if (OutputFile::WritesInPlace(output) && !unpacking.Finish()) {
    return UnpackingFailedFirst();
  }
  // The archive is written beside the output and takes its place only once
  // finished; a failure on the way leaves the output path as it was.
  status = kExitCantCreate;
  auto created = OutputFile::Create(output);
  if (!created) return Failure(created.error(), kExitCantCreate);
  archive.emplace(*std::move(created));

  zip::Writer writer(&archive->file());
  cbz::CopyOptions copy;
  copy.wait_for = [&](const std::string& page) {
    return unpacking.WaitFor(page);
  };
  copy.memory = &memory;
  std::vector<cbz::PageFacts> facts;
  if (options.full_comicinfo) copy.facts = &facts;
  auto imgs = cbz::CopyImages(pages, writer, copy, &streams);
  pages = cbz::Pages();
  if (!imgs) {
    // A book changed under the run is the input's fault.
    return Failure(imgs.error(),
                   writer.source_changed() ? kExitNoInput : kExitCantCreate);
  }

  const cbz::ComicInfo metadata =
      options.full_comicinfo
          ? cbz::GenerateFullMetadata(*std::move(package), *imgs,
                                      std::move(facts), series)
          : cbz::GenerateMetadata(*std::move(package), *imgs, series);
  if (auto written = cbz::WriteMetadata(metadata, writer); !written) {
    return Failure(written.error(), kExitCantCreate);
  }
  if (auto finished = writer.Finish(); !finished) {
    return Failure(finished.error(), kExitCantCreate);
  }
  return std::nullopt;
}

// Whether `archive` lies on the file system of the directory `dir`.
bool SameFileSystem(OutputFile& archive, const std::string& dir) {
  struct stat a, d;
  return fstat(archive.file().fd(), &a) == 0 && ::stat(dir.c_str(), &d) == 0 &&
         a.st_dev == d.st_dev;
}

// Converts `input` into `output` through the existing, empty extraction
// directory `epubDir`, writing the archive while the book unpacks when
// `overlap` is set. When unpacking then runs out of space on the file
// system the archive shares with it, sets *crowded and returns the failure
// leaving everything unpacked in place, for the caller to decide. A failed
// allocation on this thread is left to the caller, `status` telling what
// the run had reached (OutOfMemory).
std::optional<ConvertFailure> ConvertIn(const std::string& input,
                                        const std::string& epubDir,
                                        const std::string& output,
                                        const std::string& series,
                                        const ConvertOptions& options,
                                        QuoteAllowance& allowance, bool overlap,
                                        bool* crowded, int& status) {
  *crowded = false;
  status = kExitNoInput;
  // The archive is written while the book unpacks, each file being read
  // once no later entry can change it. Pages the book holds as verified
  // Deflate streams are copied from it as they are, instead of being
  // compressed again.
  zip::StreamIndex streams;
  std::optional<OutputFile> archive;
  // The entries read ahead and the pages read whole share the run's one
  // budget (kOverlapReadAheadBytes bounds the entries while the book unpacks
  // beside the archive).
  MemoryBudget memory(kRunMemory);
  UnzipOptions unzip = options.unzip;
  unzip.memory = &memory;
  if (overlap) {
    unzip.read_ahead_bytes =
        std::min(unzip.read_ahead_bytes, kOverlapReadAheadBytes);
  }
  BackgroundUnzip unpacking(input, epubDir, &streams, std::move(unzip),
                            overlap);
  std::optional<ConvertFailure> failed;
  try {
    failed = WriteArchive(unpacking, epubDir, output, series, options, streams,
                          memory, allowance, archive, status);
  } catch (const std::bad_alloc&) {
    // The unpacking may have failed meanwhile, which is then reported.
    failed = OutOfMemory(status, input, output);
  }

  // Whatever the archive met, a failure to unpack the book is what the run
  // reports, once unpacking has ended.
  if (const Result<void>& unpacked = unpacking.Finish(); !unpacked) {
    if (IsOutOfSpace(unpacked.error())) {
      if (overlap && archive && SameFileSystem(*archive, epubDir)) {
        *crowded = true;
      } else {
        // A full disk or quota is not left full: what was unpacked goes,
        // as after a success. Any other failure keeps it to be looked at.
        RemoveQuietly(epubDir);
      }
    }
    return Failure(unpacked.error(), kExitNoInput);
  }
  if (failed) {
    // Decoding data: pictures that fills the disk or quota is unpacking
    // that does: what it wrote goes.
    if (failed->code == kExitNoInput && IsOutOfSpace(failed->error)) {
      RemoveQuietly(epubDir);
    }
    return failed;
  }

  // Once the archive is in place the run has succeeded: a later interrupt
  // is ignored, so that the status never says "interrupted" about an output
  // that has changed.
  if (auto committed =
          archive->Commit(OutputFile::AfterCommit::kIgnoreInterrupts);
      !committed) {
    return Failure(committed.error(), kExitCantCreate);
  }
  // The unpacked book is of no more use; a failed run keeps it to be looked
  // at.
  RemoveQuietly(epubDir);
  return std::nullopt;
}

// convert, leaving a failed allocation to the caller; `status` is the status
// the run has then (OutOfMemory).
std::optional<ConvertFailure> ConvertOrThrow(const std::string& input,
                                             const std::string& output,
                                             const std::string& series,
                                             const ConvertOptions& options,
                                             QuoteAllowance& allowance,
                                             int& status) {
  auto epubDir = CreateExtractionDir();
  if (!epubDir) return Failure(epubDir.error(), kExitNoInput);

  struct stat st;
  const bool small = ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                     st.st_size < kOverlapMinBytes;
  bool crowded = false;
  auto failed = ConvertIn(input, *epubDir, output, series, options, allowance,
                          !options.unpack_first && !small, &crowded, status);
  if (crowded) {
    // The archive took space the book needed while both were written: the
    // run ends as if the book had been unpacked first, which it now is,
    // into a fresh directory of the same name.
    if (RemoveTree(*epubDir) &&
        ::mkdir(epubDir->c_str(), kExtractionDirMode) == 0) {
      failed = ConvertIn(input, *epubDir, output, series, options, allowance,
                         /*overlap=*/false, &crowded, status);
    } else {
      RemoveQuietly(*epubDir);
    }
  }
  return failed;
}

}  // namespace

epub::MetadataKeep MetadataKeepFor(const ConvertOptions& options) {
  epub::MetadataKeep keep =
      options.full_comicinfo
          ? cbz::FullComicKeep()
          : epub::MetadataKeep{.all = false, .people = cbz::HasComicRole};
  keep.cover = options.all_pages;
  return keep;
}

Result<std::string> CreateExtractionDir() {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = (env != nullptr && *env != '\0') ? env : "/tmp";
  std::string dir;
  int err = EEXIST;
  for (int attempt = 0; attempt < kMaxExtractionDirAttempts && err == EEXIST;
       ++attempt) {
    dir = path::Join(
        {tmp, "epub" + std::to_string(static_cast<uint32_t>(RandomNumber()))});
    err = ::mkdir(dir.c_str(), kExtractionDirMode) == 0 ? 0 : errno;
  }
  if (err != 0) return std::unexpected(SystemError("mkdir", dir, err));
  return dir;
}

std::optional<ConvertFailure> convert(const std::string& input,
                                      const std::string& output,
                                      const std::string& series) {
  return convert(input, output, series, ConvertOptions{});
}

std::optional<ConvertFailure> convert(const std::string& input,
                                      const std::string& output,
                                      const std::string& series,
                                      const ConvertOptions& options) {
  // A failed allocation, on this thread or any of the run's, ends the run
  // like any other failure: the output file and the unpacking go with the
  // stack, the extraction directory stays.
  int status = kExitNoInput;
  QuoteAllowance allowance;
  std::optional<ConvertFailure> failure;
  try {
    failure = ConvertOrThrow(input, output, series, options, allowance, status);
  } catch (const std::bad_alloc&) {
    failure = OutOfMemory(status, input, output);
  }
  // The line that ends the run quotes what the lines before it left.
  if (failure && allowance.spent() > 0) {
    LimitQuote(&failure->error, std::max(kMinLastLineQuote,
                                         kMaxQuotedBytes - allowance.spent()));
  }
  return failure;
}

}  // namespace inkbinder
