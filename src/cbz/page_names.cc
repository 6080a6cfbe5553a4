/*
 * Stores pages as numbers and answers questions about them by position. Pages::Of gives each
 * distinct path a number, and the accessors follow Order back to a path or a piece, testing the
 * kPiece bit first because a piece's number does not index Paths. Entry names depend on the page
 * count, so they hold only once Order is complete.
 */
#include "cbz/page_names.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "base/path.h"

namespace inkbinder::cbz {

const std::string& Pages::operator[](size_t i) const {
  if (IsPiece(i)) {
    static const std::string kNone;
    return PieceFile != nullptr ? PieceFile->path() : kNone;
  }
  return Paths[Order[i]];
}

std::string Pages::Extension(size_t i) const {
  if (IsPiece(i)) return Extensions[PieceOf(i).extension];
  return path::Ext(Paths[Order[i]]);
}

std::string Pages::EntryName(size_t i) const {
  return NumberedEntryName(i, size(), Extension(i));
}

std::vector<std::string> Pages::List() const {
  std::vector<std::string> list;
  list.reserve(Order.size());
  for (size_t i = 0; i < Order.size(); ++i) list.push_back((*this)[i]);
  return list;
}

Pages Pages::Of(const std::vector<std::string>& paths) {
  Pages pages;
  // The keys view the strings of `paths`, which stay put while pages.Paths grows. Paths a, b, a
  // give Order 0, 1, 0.
  std::unordered_map<std::string_view, uint32_t> numbers;
  pages.Order.reserve(paths.size());
  for (const std::string& path : paths) {
    auto [it, fresh] =
        numbers.try_emplace(path, static_cast<uint32_t>(pages.Paths.size()));
    if (fresh) pages.Paths.push_back(path);
    pages.Order.push_back(it->second);
  }
  return pages;
}

int getNumberOfNumbers(size_t n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

std::string PageEntryName(size_t index, size_t count, const std::string& path) {
  return NumberedEntryName(index, count, path::Ext(path));
}

std::string NumberedEntryName(size_t index, size_t count,
                              std::string_view extension) {
  // The count sets the width, so names sort as text in page order.
  const int width = getNumberOfNumbers(count);
  char number[32];
  std::snprintf(number, sizeof number, "%0*zu", width, index + 1);
  std::string name = number;
  name += extension;
  return name;
}

}  // namespace inkbinder::cbz
