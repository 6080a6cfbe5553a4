// Books whose pages are as large as pages read whole get and barely
// compress, with large entries read ahead after them, stay within the
// memory the README promises: 64 MiB and what the book asks for. The pages
// are compressed while the book still unpacks, so the entries read ahead
// and the pages share that memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fs.h"
#include "testing/fuzz_checks.h"
#include "testing/peak_memory.h"
#include "testing/run.h"
#include "testing/zip_builder.h"
#include "testing/zip_inspect.h"
#include "zip/crc32.h"

namespace inkbinder {
namespace {

using testing::FixtureEntry;
using testing::UnixFile;

constexpr size_t kMiB = 1 << 20;
// The README's bound for a book of a few entries, pages and items: 64 MiB,
// and a few KiB for what ComicInfo.xml holds and each entry costs.
constexpr long kBoundKib = (64 << 10) + 16;

// A book whose spine lists `pages` (each stored, of its size in bytes,
// random), followed in the archive by `fillers` deflated entries of 15 MiB
// of zeros that no page names.
std::string RandomPagesBook(const std::vector<size_t>& pages, int fillers) {
  std::string manifest, spine;
  std::vector<FixtureEntry> files;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string id = "p" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + id +
                ".jpg\" media-type=\"image/jpeg\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    FixtureEntry page = UnixFile(id + ".jpg", testing::Noise(pages[i]));
    page.deflate = false;
    files.push_back(std::move(page));
  }
  for (int i = 0; i < fillers; ++i) {
    files.push_back(UnixFile("filler" + std::to_string(i) + ".bin",
                             std::string(15 * kMiB, '\0')));
  }
  return testing::BuildEpub(
      "content.opf",
      "<package><metadata><dc:title>T</dc:title></metadata><manifest>" +
          manifest + "</manifest><spine>" + spine + "</spine></package>",
      files);
}

// Random stored pages just under and at the size of pages read whole (each
// read whole and compressed to more than its size), with entries read
// ahead after them: the run stays within the bound, and each page is in
// the CBZ.
TEST(MemoryBoundTest, RandomStoredPagesOfTheWholePageSize) {
  // Under the sanitizers only the output is checked, on a smaller book:
  // their bookkeeping swamps the bound.
  const size_t just_under = 15 * kMiB + 9 * kMiB / 10;
  const std::vector<size_t> pages =
      testing::Sanitized()
          ? std::vector<size_t>{just_under, 16 * kMiB}
          : std::vector<size_t>{just_under, just_under, 16 * kMiB, 16 * kMiB};
  const int fillers = testing::Sanitized() ? 1 : 3;
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", RandomPagesBook(pages, fillers));
  testing::RunOptions options = testing::WorkIn(work);
  options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
  options.measure_memory = true;
  const auto run =
      testing::RunInkbinder({"book.epub", "-o", "out.cbz"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  if (!testing::Sanitized()) {
    EXPECT_LT(run.max_rss_kib, kBoundKib);
  }

  const std::string cbz = testing::ReadFileOrEmpty(work + "/out.cbz");
  auto layout = testing::InspectZip(cbz);  // points into cbz
  ASSERT_TRUE(layout) << layout.error().message;
  ASSERT_EQ(layout->entries.size(), pages.size() + 1);
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string page = testing::Noise(pages[i]);
    EXPECT_EQ(layout->entries[i].central.name, std::to_string(i + 1) + ".jpg");
    EXPECT_EQ(layout->entries[i].central.crc32,
              zip::Crc32(0, page.data(), page.size()));
    EXPECT_EQ(layout->entries[i].central.uncompressed_size, page.size());
  }
}

// The convert fuzz check holds every run to the bound, in its own process:
// a book of two random stored pages of 16 MiB passes it.
TEST(MemoryBoundTest, ConvertCheckHoldsTheRunToTheBound) {
  if (testing::Sanitized()) {
    GTEST_SKIP() << "the check measures no memory under the sanitizers";
  }
  EXPECT_EQ(testing::CheckConvert(RandomPagesBook({16 * kMiB, 16 * kMiB}, 1)),
            "");
}

}  // namespace
}  // namespace inkbinder
