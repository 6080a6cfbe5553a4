/*
 * Packs an unpacked book by collecting its file names, putting them in a fixed order and passing
 * every file's content, held in memory, to BuildZip.
 */
#include "testing/books.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "testing/fs.h"
#include "testing/zip_builder.h"

namespace inkbinder::testing {

namespace fs = std::filesystem;

std::string BooksDir() { return INKBINDER_SOURCE_DIR "/testdata/books"; }

void PackBookDir(const std::string& dir, const std::string& epub) {
  constexpr char kMimetype[] = "mimetype";
  constexpr char kContainer[] = "META-INF/container.xml";
  bool ok = false;
  FixtureEntry mimetype =
      UnixFile(kMimetype, ReadFileOrEmpty(dir + "/" + kMimetype, &ok));
  if (!ok) {
    fprintf(stderr, "%s: not an unpacked book (no mimetype)\n", dir.c_str());
    abort();
  }
  mimetype.deflate = false;

  // Names as the archive spells them, compared byte for byte.
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links, so a link to a file has to be excluded by its own test.
    if (!item.is_regular_file() || item.is_symlink()) continue;
    std::string name = fs::relative(item.path(), dir).generic_string();
    if (name != kMimetype) names.push_back(std::move(name));
  }
  // Directory iteration has no specified order; sorting is what makes the archive's bytes
  // repeatable.
  std::sort(names.begin(), names.end());
  auto container = std::find(names.begin(), names.end(), kContainer);
  if (container != names.end()) {
    // Rotating moves the container to the front and keeps the rest sorted: A,
    // META-INF/container.xml, OPS/a becomes META-INF/container.xml, A, OPS/a.
    std::rotate(names.begin(), container, container + 1);
  }

  std::vector<FixtureEntry> entries{mimetype};
  for (const std::string& name : names) {
    entries.push_back(UnixFile(name, ReadFileOrEmpty(dir + "/" + name)));
  }
  WriteFileOrDie(epub, BuildZip(entries));
}

std::string PackBook(const std::string& name, const std::string& out_dir) {
  const std::string epub = out_dir + "/" + name + ".epub";
  PackBookDir(BooksDir() + "/" + name, epub);
  return epub;
}

}  // namespace inkbinder::testing
