// Unpacks an EPUB (a ZIP archive) into a directory, recreating entry paths
// as directories and regular files with the permissions the archive
// records. Symbolic links and special files become regular files.
#ifndef INKBINDER_UNZIP_H_
#define INKBINDER_UNZIP_H_

#include <string>

#include "base/error.h"

namespace inkbinder {

// Extracts every entry of the archive at `path` into `dest`, in
// central-directory order. Refuses the whole archive with
// "zip: insecure file path" before writing anything when an entry would
// land outside `dest`. Fails with the reader's error or the file system's
// ("mkdir P: not a directory", "open P: permission denied", ...).
Result<void> unzip(const std::string& path, const std::string& dest);

}  // namespace inkbinder

#endif  // INKBINDER_UNZIP_H_
