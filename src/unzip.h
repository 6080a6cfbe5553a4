// Unpacks an EPUB (a ZIP archive) into a directory, recreating entry paths
// as directories and regular files with the permissions the archive
// records, and can note which files hold which verified Deflate streams.
// Symbolic links and special files become regular files.
#ifndef INKBINDER_UNZIP_H_
#define INKBINDER_UNZIP_H_

#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/ordered_pipeline.h"
#include "zip/stream_index.h"

namespace inkbinder {

// Entries up to this size are read and decompressed whole; larger ones are
// streamed. With two entries in flight per worker, this bounds the memory
// that extraction takes.
inline constexpr size_t kWholeEntryLimit = 16 << 20;

// How unzip spreads its work.
struct UnzipOptions {
  // Threads reading and decompressing entries ahead of the one being
  // written; 0 does everything on the calling thread.
  size_t workers = DefaultWorkerCount();
  // Entries of at most this many bytes are decompressed whole on the
  // workers; larger ones, and any whose data turns out damaged, are
  // streamed on the calling thread.
  size_t whole_entry_limit = kWholeEntryLimit;
};

// Extracts every entry of the archive at `path` into `dest`, in
// central-directory order. Refuses the whole archive with
// "zip: insecure file path" before writing anything when an entry would
// land outside `dest`. Fails with the reader's error or the file system's
// ("mkdir P: not a directory", "open P: permission denied", ...).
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
