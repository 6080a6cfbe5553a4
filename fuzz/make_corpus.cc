// Writes the generated seed corpus of every fuzz target into
// DIR/<target>/seed-N, creating the directories; existing files are kept.
//   make_corpus build-fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/fuzz_checks.h"
#include "testing/fuzz_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  for (const auto& target : inkbinder::testing::FuzzTargets()) {
    const fs::path dir = fs::path(argv[1]) / target.name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "mkdir %s: %s\n", dir.c_str(), ec.message().c_str());
      return 1;
    }
    int n = 0;
    for (const std::string& seed : inkbinder::testing::FuzzSeeds(target.name)) {
      const fs::path file = dir / ("seed-" + std::to_string(++n));
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "write %s failed\n", file.c_str());
        return 1;
      }
    }
  }
  return 0;
}
