// Purely textual path helpers with "/" as the separator. They never touch
// the file system, resolve links or look at the current directory.
#ifndef INKBINDER_BASE_PATH_H_
#define INKBINDER_BASE_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace inkbinder::path {

// Collapses repeated "/", drops "." elements, resolves ".." against the
// element before it (kept when there is nothing to climb out of, dropped
// right after a leading "/"), drops a trailing "/" except for the root.
// An empty result is ".".
std::string Clean(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result; an element
// that begins with "/" does not restart the path. All elements empty gives
// the empty string.
std::string Join(std::initializer_list<std::string_view> elems);

// Everything up to the last "/", cleaned; "." when there is no "/".
std::string Dir(std::string_view p);

// The last element after trailing "/" are removed; "." for an empty path,
// "/" for a path made only of slashes.
std::string Base(std::string_view p);

// From the last "." of the last element to the end; empty when that element
// holds no ".".
std::string Ext(std::string_view p);

// True when `p`, cleaned, equals `dir` (cleaned) or begins with it and "/".
bool IsInside(std::string_view p, std::string_view dir);

}  // namespace inkbinder::path

#endif  // INKBINDER_BASE_PATH_H_
