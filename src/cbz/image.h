// Page images in the CBZ: each page file goes into its own entry, named by
// its position in reading order ("01.jpg", "02.png", ...) with the page
// file's own extension. Pages are read and compressed on worker threads but
// written strictly in order; a page the book already held as a verified
// Deflate stream is stored by copying that stream. Image formats are not
// looked at, but for a picture's size when its facts are asked for.
#ifndef INKBINDER_CBZ_IMAGE_H_
#define INKBINDER_CBZ_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/limits.h"
#include "base/memory_budget.h"
#include "base/ordered_pipeline.h"
#include "cbz/page_facts.h"
#include "cbz/page_names.h"
#include "cbz/picture_size.h"
#include "zip/stream_index.h"
#include "zip/writer.h"

namespace inkbinder::cbz {

// How CopyImages spreads its work.
struct CopyOptions {
  // Threads reading and compressing pages; 0 does everything on the
  // calling thread.
  size_t workers = DefaultWorkerCount();
  // Pages of at most this many bytes are read whole and compressed on the
  // workers; larger ones are streamed through the writer's compressor on
  // the calling thread.
  size_t whole_page_limit = kWholePageLimit;
  // When set, called (on any thread) with each page file's path before the
  // file is first opened, and waits until it may be read; false stops the
  // pages there, failing with kErrUnpackingFailedFirst.
  std::function<bool(const std::string& path)> wait_for = nullptr;
  // When set, receives the facts of each page written, in order, its
  // double pages marked once all are written (MarkDoublePages). A
  // picture's header is read from the bytes read for the copy, or from the
  // start of the file when its stream is copied or it is streamed; a page
  // written again from what was made of it, or whose stream is known, is
  // not looked at again.
  std::vector<PageFacts>* facts = nullptr;
  // The budget that the memory of pages read whole is charged to, shared
  // with other work; null gives them one of their own, as large as a run's
  // (kRunMemory).
  // Each page takes what it needs in reading order, waiting for it.
  MemoryBudget* memory = nullptr;
};

// The error of pages stopped by CopyOptions::wait_for.
inline constexpr char kErrUnpackingFailedFirst[] = "stopped before the page";

// Copies the file `src` into a new entry `filename`. Fails with the open or
// read error of `src` or the writer's error.
Result<void> copyFile(const std::string& src, const std::string& filename,
                      zip::Writer& writer);

// Writes every page in order and returns the entry names. Fails with the
// first page's error ("read PAGE: cannot allocate memory" when its buffers
// cannot be had), or "No images found in the epub." for no pages. The
// pages before a failing one are written, none after it; a page that
// opens but cannot be read leaves its entry started. A file listed again
// right after itself is written again from what was made of it the first
// time, and one whose stream is copied is opened only once; every other
// mention is read as a page of its own.
Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer);
Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer,
    const CopyOptions& options);
// The same, storing each page that `streams` (when not null) finds, still
// as it was extracted, by copying its stream from the archive rather than
// compressing the file, unless that stream is more than 1% larger than the
// page. The page is still opened first, so that its open error stays the
// same. Also fails with the archive's read error, or with "ARCHIVE: changed
// during the conversion" when the stream's bytes are no longer those
// verified at extraction (zip::Writer::AddCopied; the writer's
// source_changed() tells).
Result<std::vector<std::string>> CopyImages(
    const std::vector<std::string>& paths, zip::Writer& writer,
    const CopyOptions& options, const zip::StreamIndex* streams);
Result<std::vector<std::string>> CopyImages(const Pages& pages,
                                            zip::Writer& writer,
                                            const CopyOptions& options,
                                            const zip::StreamIndex* streams);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_IMAGE_H_
