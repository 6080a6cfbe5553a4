#include "landing_order.h"

#include <algorithm>
#include <limits>

namespace inkbinder {
namespace {

// An odd multiplier for the polynomial hash; the seed is mixed in.
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

}  // namespace

LandingOrder::LandingOrder(uint64_t seed) : seed_(seed | 1) {}

uint64_t LandingOrder::Step(uint64_t h, unsigned char c) const {
  return (h ^ (c + 1u)) * (kMultiplier ^ (seed_ << 1));
}

void LandingOrder::Raise(std::unordered_map<uint64_t, uint32_t>& map,
                         uint64_t key, uint32_t needed) {
  if (given_up_) return;
  auto [it, fresh] = map.try_emplace(key, needed);
  if (!fresh) {
    it->second = std::max(it->second, needed);
  } else if (exact_.size() + below_.size() > kMaxNoted) {
    given_up_ = true;
    exact_ = {};
    below_ = {};
  }
}

void LandingOrder::Note(std::string_view rel, size_t i) {
  entries_ = std::max(entries_, i + 1);
  if (given_up_) return;
  if (i + 1 > std::numeric_limits<uint32_t>::max()) {
    given_up_ = true;
    exact_ = {};
    below_ = {};
    return;
  }
  const auto needed = static_cast<uint32_t>(i + 1);
  if (rel.empty()) {
    root_ = needed;
    return;
  }
  // Every directory above the path learns that something beneath it is
  // written by this entry.
  uint64_t h = seed_;
  for (unsigned char c : rel) {
    if (c == '/') Raise(below_, h, needed);
    h = Step(h, c);
  }
  Raise(exact_, h, needed);
}

size_t LandingOrder::Needed(std::string_view rel) const {
  if (given_up_) return entries_;
  auto find = [](const std::unordered_map<uint64_t, uint32_t>& map,
                 uint64_t key) -> size_t {
    auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  };
  size_t needed = root_;
  if (rel.empty()) return entries_;
  // A file written where one of the path's directories should be.
  uint64_t h = seed_;
  for (unsigned char c : rel) {
    if (c == '/') needed = std::max(needed, find(exact_, h));
    h = Step(h, c);
  }
  needed = std::max({needed, find(exact_, h), find(below_, h)});
  return needed;
}

}  // namespace inkbinder
