// One conversion run from an EPUB file to a CBZ file: extraction into a
// fresh directory under TMPDIR (removed after success and after running out
// of disk space or quota while unpacking, kept after any other failure),
// package document, page list, pages and ComicInfo.xml written into the
// output archive while the rest unpacks; the archive replaces the output
// path only when both are done.
#ifndef INKBINDER_CONVERT_H_
#define INKBINDER_CONVERT_H_

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "epub/package.h"
#include "exit_status.h"
#include "unzip.h"

namespace inkbinder {

// A failed run: what went wrong and the exit status that tells it
// (exit_status.h). The status is kExitNoInput when the book could not be
// read or unpacked, or changed during the run, else kExitCantCreate.
struct ConvertFailure {
  Error error;
  int code;  // kExitNoInput or kExitCantCreate
};

// Creates the extraction directory "epub" + random number under TMPDIR
// (else /tmp), mode 0700. Fails with the mkdir error.
Result<std::string> CreateExtractionDir();

// What convert takes from the book and how it spreads its work.
struct ConvertOptions {
  // Every picture each spine item shows becomes a page, in reading order,
  // instead of one picture per item (pages.h).
  bool all_pages = false;
  // ComicInfo.xml carries everything comic servers read
  // (cbz::GenerateFullMetadata) instead of the default document.
  bool full_comicinfo = false;
  // Unpacks the whole book before anything is read from it, instead of
  // writing the archive as the files it needs land (the same archive).
  bool unpack_first = false;
  // Hears each line the run has to say on its way: a reference that
  // all_pages skips, "skipped REFERENCE: not in the book (DOCUMENT)".
  std::function<void(const std::string& line)> note;
  // How the book is unpacked (plan and landed are convert's own).
  UnzipOptions unzip;
};

// What a run with `options` keeps of the package document's metadata: what
// its ComicInfo.xml carries, and the cover when every picture is a page.
epub::MetadataKeep MetadataKeepFor(const ConvertOptions& options);

// Converts `input` into `output`, the series name (possibly empty) going
// into the metadata. Returns nothing on success, else the error and the
// exit status; the output path is then as it was (base/output_file.h).
// Memory that runs out, on any of the run's threads, fails it like that:
// "read INPUT: cannot allocate memory" (kExitNoInput) while the book is
// read and unpacked, "read PAGE: cannot allocate memory" for a page and
// "write OUTPUT: cannot allocate memory" once the output is made
// (kExitCantCreate).
std::optional<ConvertFailure> convert(const std::string& input,
                                      const std::string& output,
                                      const std::string& series);
std::optional<ConvertFailure> convert(const std::string& input,
                                      const std::string& output,
                                      const std::string& series,
                                      const ConvertOptions& options);

}  // namespace inkbinder

#endif  // INKBINDER_CONVERT_H_
