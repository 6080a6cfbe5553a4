// Which entries of an archive being unpacked decide a file's final state:
// those that write the file itself, a file where one of its directories
// should be, or anything beneath it. A reader of the unpacked tree waits for
// the last of them before it opens the file. It keeps one number per
// distinct file and directory named, up to a bound past which every file
// waits for the whole archive; it never looks at the file system.
#ifndef INKBINDER_LANDING_ORDER_H_
#define INKBINDER_LANDING_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "base/limits.h"

namespace inkbinder {

class LandingOrder {
 public:
  // At most this many files and directories are noted; past it the order
  // is given up and every file needs every entry.
  static constexpr size_t kMaxNoted = kMaxLandingOrderNoted;

  // Salts the path hashes with `seed`.
  explicit LandingOrder(uint64_t seed);

  // Notes that entry `i` writes `rel`: a clean path relative to the
  // destination ("" for the destination itself). Entries are noted in
  // order, each once.
  void Note(std::string_view rel, size_t i);

  // How many entries, from the first, must have been written for the file
  // or directory `rel` (a clean relative path) to be as the whole archive
  // leaves it.
  size_t Needed(std::string_view rel) const;

 private:
  // Paths are known by a 64-bit hash of their bytes: two paths that share
  // one only make each other wait longer.
  uint64_t Step(uint64_t h, unsigned char c) const;
  void Raise(std::unordered_map<uint64_t, uint32_t>& map, uint64_t key,
             uint32_t needed);

  uint64_t seed_;
  size_t entries_ = 0;
  bool given_up_ = false;
  uint32_t root_ = 0;  // entries naming the destination itself
  // For a path: entries writing it exactly, and entries beneath it.
  std::unordered_map<uint64_t, uint32_t> exact_;
  std::unordered_map<uint64_t, uint32_t> below_;
};

}  // namespace inkbinder

#endif  // INKBINDER_LANDING_ORDER_H_
