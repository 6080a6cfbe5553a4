// Removes a directory and everything in it without following a symbolic
// link and without ever leaving it: each directory is entered by name from
// its parent, the way back up is checked to lead where it came from, and
// other mounts inside (bind mounts of the same file system too) are left
// alone. Directories whose mode keeps their owner out are opened up (chmod
// through their own descriptor) on the way.
#ifndef INKBINDER_BASE_REMOVE_TREE_H_
#define INKBINDER_BASE_REMOVE_TREE_H_

#include <string>

#include "base/error.h"

namespace inkbinder {

// Removes the directory `path` (not followed when it is a link) with its
// content. Holds a few descriptors at most, whatever the depth; memory
// grows with the number of directories, not the depth alone. Fails at the
// first thing it cannot remove, with "remove P: reason" where P is that
// thing's path under `path`, leaving the rest as far as it got: "invalid
// cross-device link" for a directory on another mount, "invalid argument"
// for a `path` holding a NUL byte.
Result<void> RemoveTree(const std::string& path);

}  // namespace inkbinder

#endif  // INKBINDER_BASE_REMOVE_TREE_H_
