// What --all-pages costs stays within the promises the program makes
// without it: memory within the README's formula, the temporary directory
// in proportion to what is decoded, nothing left behind on a full disk,
// and at most 4 KiB of the book quoted on standard error (plus what the
// last line needs), however many references a book skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/limits.h"
#include "testing/fs.h"
#include "testing/peak_memory.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::FixtureEntry;
using testing::UnixFile;

constexpr size_t kMiB = 1 << 20;

// A book whose spine lists each of `pages` (XHTML bodies) in turn, with the
// files `extra` besides, all under OPS/.
std::string Book(const std::vector<std::string>& pages,
                 std::vector<FixtureEntry> extra = {}) {
  std::string manifest, spine;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string id = "p" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + id +
                ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    extra.push_back(UnixFile("OPS/" + id + ".xhtml",
                             "<html><body>" + pages[i] + "</body></html>"));
  }
  return testing::BuildEpub(
      "OPS/content.opf",
      "<package><metadata><dc:title>T</dc:title></metadata><manifest>" +
          manifest + "</manifest><spine>" + spine + "</spine></package>",
      extra);
}

// The lines of `err` between the first and the last two (the progress
// line, and the success lines).
std::vector<std::string> Notes(const std::string& err) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find('\n', at);
    lines.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 3) return {};
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 2);
}

// Two hundred thousand tiny data: pictures, each a page of its own, as
// one page of a book shows them: the run holds no file and no path per
// picture, so its memory stays within 64 MiB, twice its ComicInfo.xml and
// 128 bytes a page; what it writes into the temporary directory is the
// unpacked book and the pictures' bytes; and it takes seconds.
TEST(AllPagesBoundsTest, TinyDataPicturesCostWhatTheirBytesCost) {
  // Under the sanitizers, fewer: their bookkeeping swamps the bound.
  const int pictures = testing::Sanitized() ? 20000 : 200000;
  std::string page;
  for (int i = 0; i < pictures; ++i) {
    page += "<img src=\"data:," + std::to_string(i) + "\"/>\n";
  }
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(work + "/book.epub", Book({page}));
  ASSERT_EQ(mkdir((work + "/tmp").c_str(), 0700), 0);
  // The unpacked page takes about 6 MB, the pictures about 1 MB: each
  // picture in a file of its own would take a block each, 800 MB.
  testing::ScopedTmpfs tmpfs(work + "/tmp", 32 * kMiB);
  testing::RunOptions options = testing::WorkIn(work);
  options.env.push_back("TMPDIR=" + work + "/tmp");
  options.measure_memory = true;
  options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
  const auto start = std::chrono::steady_clock::now();
  const auto run = testing::RunInkbinder(
      {"--all-pages", "book.epub", "-o", "out.cbz"}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(took, std::chrono::seconds(60 * INKBINDER_TIME_SCALE));

  const std::string cbz = work + "/out.cbz";
  const std::vector<std::string> names = testing::PythonZipNames(cbz);
  ASSERT_EQ(names.size(), static_cast<size_t>(pictures) + 1);
  const std::string comic_info = testing::PythonZipRead(cbz, "ComicInfo.xml");
  if (!testing::Sanitized()) {
    EXPECT_EQ(names[0], "000001");
    EXPECT_EQ(names[123456], "123457");
    EXPECT_EQ(testing::PythonZipRead(cbz, "123457"), "123456");
    const size_t bound =
        64 * kMiB + 2 * comic_info.size() + 128 * static_cast<size_t>(pictures);
    EXPECT_LT(static_cast<size_t>(run.max_rss_kib) * 1024, bound);
  }
  EXPECT_EQ(testing::ListDir(work + "/tmp"), std::vector<std::string>{});
}

// However many references a book skips, the lines quote at most 4 KiB of
// it in all, and one line counts the rest; the pages are those of a run
// that skipped nothing.
TEST(AllPagesBoundsTest, SkippedReferencesQuoteAtMostTheAllowance) {
  // Under the sanitizers, a tenth: reading 80 MB of markup takes minutes.
  const size_t scale = testing::Sanitized() ? 10 : 1;
  const std::string picture = "<img src=\"pic.png\"/>";
  std::vector<std::string> distinct(1, picture);
  for (size_t i = 0; i < 20000 / scale; ++i) {
    const std::string ref = "https://example.com/" + std::to_string(i) + "/";
    distinct[0] +=
        "<img src=\"" + ref + std::string(4000 - ref.size(), 'a') + "\"/>";
  }
  const std::string one_ref =
      "<img src=\"https://example.com/" + std::string(4076, 'a') + "\"/>";
  std::vector<std::string> repeated(5000 / scale, one_ref);
  repeated.push_back(picture);
  const struct {
    const char* what;
    std::vector<std::string> pages;
    size_t skipped;  // references skipped, a page at a time
  } cases[] = {
      {"20,000 distinct references of 4,000 bytes", distinct, 20000 / scale},
      {"5,000 pages with one reference of 4 KiB", repeated, 5000 / scale},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(
        work + "/book.epub",
        Book(c.pages, {UnixFile("OPS/pic.png", "the picture")}));
    testing::RunOptions options = testing::WorkIn(work);
    options.timeout_seconds = 120 * INKBINDER_TIME_SCALE;
    const auto run = testing::RunInkbinder(
        {"--all-pages", "book.epub", "-o", "out.cbz"}, options);
    ASSERT_EQ(run.status, 0) << run.err.substr(0, 200);
    EXPECT_LE(run.err.size(), kMaxQuotedBytes + 512);
    const std::vector<std::string> notes = Notes(run.err);
    ASSERT_GE(notes.size(), 2u);
    // The last line counts what the others left out.
    const std::string count = "skipped " +
                              std::to_string(c.skipped - (notes.size() - 1)) +
                              " more references not in the book";
    EXPECT_EQ(notes.back(), count);
    for (size_t i = 0; i + 1 < notes.size(); ++i) {
      EXPECT_TRUE(notes[i].starts_with("skipped https://example.com/"))
          << notes[i].substr(0, 80);
    }
    EXPECT_EQ(testing::PythonZipNames(work + "/out.cbz"),
              (std::vector<std::string>{"1.png", "ComicInfo.xml"}));
  }
}

// A run that skipped references and then fails quotes in its last line
// what the skipped lines left of the 4 KiB, and never less than 512 bytes.
TEST(AllPagesBoundsTest, LastLineQuotesWhatTheSkippedLinesLeft) {
  const std::string missing(5000, 'm');
  const std::string work = testing::MakeTempDir();
  testing::WriteFileOrDie(
      work + "/book.epub",
      Book({"<img src=\"https://example.com/" + std::string(3980, 'a') + "\"/>",
            "<img src=\"" + missing + "\"/>"}));
  const auto run = testing::RunInkbinder(
      {"--all-pages", "book.epub", "-o", "out.cbz"}, testing::WorkIn(work));
  EXPECT_EQ(run.status, 73);
  const auto dirs = testing::ListEpubDirs(work);
  ASSERT_EQ(dirs.size(), 1u);
  const std::string path = work + "/" + dirs[0] + "/OPS/" + missing;
  const std::string last =
      run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
  EXPECT_EQ(last, "open " + path.substr(0, kMinLastLineQuote) + "\u2026 (" +
                      std::to_string(path.size()) +
                      " bytes): file name too long\n");
  EXPECT_LE(run.err.size(), kMaxQuotedBytes + 2 * kMinLastLineQuote);
}

// A data: picture that fills the disk ends the run as unpacking that
// fills it does: status 66, the extraction directory removed, nothing
// left to fill the disk.
TEST(AllPagesBoundsTest, DataPictureThatFillsTheDiskLeavesNothing) {
  const std::string work = testing::MakeTempDir();
  ASSERT_EQ(mkdir((work + "/fs").c_str(), 0700), 0);
  testing::ScopedTmpfs tmpfs(work + "/fs", 11 * kMiB);
  if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  // About 8 MB of base64 in the page, decoding into 6 MB.
  const std::string noise = testing::Noise(6 * kMiB);
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data;
  for (size_t i = 0; i + 3 <= noise.size(); i += 3) {
    const uint32_t bits = static_cast<uint8_t>(noise[i]) << 16 |
                          static_cast<uint8_t>(noise[i + 1]) << 8 |
                          static_cast<uint8_t>(noise[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      data += kBase64[(bits >> shift) & 63];
    }
  }
  testing::WriteFileOrDie(
      work + "/book.epub",
      Book({"<img src=\"data:image/png;base64," + data + "\"/>"}));
  testing::RunOptions options = testing::WorkIn(work);
  options.env.push_back("TMPDIR=" + work + "/fs");
  const auto run = testing::RunInkbinder(
      {"--all-pages", "book.epub", "-o", "fs/out.cbz"}, options);
  EXPECT_EQ(run.status, 66) << run.err;
  EXPECT_TRUE(run.err.ends_with(": no space left on device\n")) << run.err;
  EXPECT_EQ(testing::ListDir(work + "/fs"), std::vector<std::string>{});
}

}  // namespace
}  // namespace inkbinder
