#include "cbz/page_names.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "base/path.h"

namespace inkbinder::cbz {

std::vector<std::string> Pages::List() const {
  std::vector<std::string> list;
  list.reserve(Order.size());
  for (uint32_t n : Order) list.push_back(Paths[n]);
  return list;
}

Pages Pages::Of(const std::vector<std::string>& paths) {
  Pages pages;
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
  int width = getNumberOfNumbers(count);
  std::string ext = path::Ext(path);
  char number[32];
  std::snprintf(number, sizeof number, "%0*zu", width, index + 1);
  return number + ext;
}

}  // namespace inkbinder::cbz
