// The output file of a run, written so that a run that fails or is
// interrupted leaves its path as it was: the data goes into a new file beside
// the destination, which takes its place (rename) only once complete. Paths
// that name something other than a regular file are written in place. A
// file that replaces another is synced while it is written, and the old one
// freed on a thread. It does not carry over a replaced file's ACLs or
// extended attributes.
#ifndef INKBINDER_BASE_OUTPUT_FILE_H_
#define INKBINDER_BASE_OUTPUT_FILE_H_

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/file.h"
#include "base/interrupt.h"

namespace inkbinder {

class OutputFile {
 public:
  // Opens the output `path` for writing:
  //  - a new file, or an existing regular file, is written as a new file
  //    named ".NAME.XXXXXXXXXXXXXXXX" (random, created exclusively, mode
  //    0600 until Commit) in the directory of the file that takes its
  //    place; a symbolic link at `path` is followed to that file, and stays;
  //  - a path that names something else (a device, a FIFO, a descriptor
  //    such as /dev/stdout, even one open on a regular file) or ends in "/"
  //    is opened with O_CREAT | O_TRUNC as it is.
  // Fails with "open PATH: reason", PATH as given, having created nothing:
  // with the reason open(2) gives for a path that it refuses (a missing
  // directory, a link loop, an existing file the user may not write...), and
  // "permission denied" when no new file can be made in the directory,
  // even though the file there may be writable. The new file is removed if
  // an interrupt signal arrives (base/interrupt.h).
  static Result<OutputFile> Create(const std::string& path);

  // Whether Create would open `path` as it is rather than write a new file
  // beside it, as far as can be told now; a path Create would refuse is not.
  static bool WritesInPlace(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without a successful Commit, removes the new file: the path keeps what
  // it held. After one, waits until the replaced file is let go.
  ~OutputFile();

  // Where the data goes; its errors name the output path as given.
  File& file() { return file_; }

  // What an interrupt signal does once the file is in place.
  enum class AfterCommit {
    kDie,               // the process dies of it, as it would have before
    kIgnoreInterrupts,  // nothing: the interrupt signals are ignored from
                        // the rename on, for the rest of the process
                        // (IgnoreInterrupts), as the run has succeeded
  };

  // Puts the written data at the path. Just before, the new file gets its
  // final permission bits: a replaced file's (and its owner and group
  // where allowed: the group alone when the owner cannot be given away),
  // or those of a new file in that directory (0666 minus the umask, or
  // what the directory's default ACL gives). A replaced file's data
  // reaches the disk (fsync) before the rename, and the directory after
  // it, so that a crash leaves the old file or the new one (most of it
  // synced while it was written, a few megabytes at a time, by a thread of
  // its own, once it has that much). The replaced file, held open until
  // then, is closed on a thread of its own: freeing its blocks and cached
  // pages goes on while the caller does, until this object goes. Fails with
  // "chmod PATH: reason", "fsync PATH: reason", "close PATH: reason" or
  // "rename PATH: reason", the path left as it was; once renamed, nothing
  // fails. A file written in place is just closed, and a failing close is
  // not reported.
  Result<void> Commit(AfterCommit after = AfterCommit::kDie);

 private:
  class WriteBack;

  OutputFile();
  // Ends the write-back of the new file, if any: no more is synced.
  // Returns the errno of a sync of it that failed meanwhile, or 0.
  int StopWriteBack();
  // Closes the replaced file, on a thread when that frees it.
  void LetGoOfReplaced();

  std::string path_;  // as given, for messages
  File file_;
  // The destination's directory, unless written in place: open for reading
  // so that it can be synced (O_PATH where it may not be read).
  File dir_;
  std::string temp_;  // the new file's name in dir_; empty once renamed
  std::string name_;  // the destination's name in dir_
  std::optional<struct stat> replaced_;    // the file the new one replaces
  File replaced_file_;                     // open until it is let go
  std::jthread closer_;                    // letting go of it
  mode_t mode_ = 0;                        // the new file's final bits
  std::unique_ptr<WriteBack> write_back_;  // while a replacing file is written
  RemoveOnInterrupt cleanup_;  // last: released before dir_ is closed
};

}  // namespace inkbinder

#endif  // INKBINDER_BASE_OUTPUT_FILE_H_
