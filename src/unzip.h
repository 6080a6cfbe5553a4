// Unpacks an EPUB (a ZIP archive) into a directory, recreating entry paths
// as directories and regular files with the permissions the archive
// records, and can note which files hold which verified Deflate streams.
// Symbolic links and special files become regular files. Everything is
// created from descriptors beneath the destination, never through a link.
#ifndef INKBINDER_UNZIP_H_
#define INKBINDER_UNZIP_H_

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/limits.h"
#include "base/ordered_pipeline.h"
#include "landing_order.h"
#include "zip/stream_index.h"

namespace inkbinder {

// How unzip spreads its work.
struct UnzipOptions {
  // Threads reading and decompressing entries ahead of the one being
  // written; 0 does everything on the calling thread.
  size_t workers = DefaultWorkerCount();
  // Entries of at most this many bytes are decompressed whole on the
  // workers; larger ones, and any whose data turns out damaged, are
  // streamed on the calling thread.
  size_t whole_entry_limit = kWholeEntryLimit;
  // The memory of the entries read ahead, at most; an entry that needs
  // more on its own is streamed.
  size_t read_ahead_bytes = kReadAheadBytes;
  // When set, that memory is charged to it while unzip runs, and is no more
  // than it then has free.
  MemoryBudget* memory = nullptr;
  // For tests: called on the calling thread just before entry `i` (in
  // central-directory order) is written, to change the file system between
  // two entries.
  std::function<void(size_t i)> before_entry = nullptr;
  // For a reader of the files while they are being written:
  // `landing_order`, when not null, notes every entry's target (relative to
  // the destination) as the targets are checked, before anything is
  // written; once all pass, `entries_written(n)` is called on the calling
  // thread each time the first n entries are written, from n = 0. An order
  // without entries_written(0) is incomplete.
  LandingOrder* landing_order = nullptr;
  std::function<void(size_t n)> entries_written = nullptr;
};

// Extracts every entry of the archive at `path` into `dest`, in
// central-directory order; `dest` is created when missing. Refuses the
// whole archive before writing anything with "zip: insecure file path"
// when an entry would land outside `dest`, and with
// "zip: overlapping entries (possible zip bomb)" when two entries share
// bytes of the archive (zip::Reader::CheckOverlaps). Each directory on an
// entry's path is opened from its parent without following a symbolic
// link, so nothing planted during the run leads outside: a link where a
// directory should be fails with "mkdir P: not a directory". Fails with the
// reader's error or the file system's ("mkdir P: not a directory",
// "open P: permission denied", "write P: no space left on device",
// "close P: reason", "open P: invalid argument" for a name holding a NUL
// byte, ...), P being path::Join(dest, name) or a part of it; the error
// keeps its errno (IsOutOfSpace tells a full disk).
Result<void> unzip(const std::string& path, const std::string& dest);
Result<void> unzip(const std::string& path, const std::string& dest,
                   const UnzipOptions& options);
// The same, also noting in `streams` (when not null) the archive and, for
// each file written, the entry's Deflate stream when the whole file is that
// stream's verified content. Also fails with the error of
// StreamIndex::SetArchive.
Result<void> unzip(const std::string& path, const std::string& dest,
                   const UnzipOptions& options, zip::StreamIndex* streams);

}  // namespace inkbinder

#endif  // INKBINDER_UNZIP_H_
