// Damaged books: an EPUB truncated at many offsets or with single bytes
// flipped must end every run with status 0, 66 or 73 and one message line,
// never a signal or a hang, and never write outside the extraction
// directory and the output path.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::UnixFile;

std::string SmallBook() {
  return testing::BuildEpub(
      "OPS/content.opf",
      R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>Small &amp; damaged</dc:title><dc:creator>A</dc:creator>
  </metadata>
  <manifest>
    <item id="p1" href="p1.xhtml" media-type="application/xhtml+xml"/>
    <item id="i2" href="i/2.jpg" media-type="image/jpeg"/>
  </manifest>
  <spine><itemref idref="p1"/><itemref idref="i2"/></spine>
</package>)",
      {UnixFile("OPS/p1.xhtml",
                "<html><body><img src=\"i/1.jpg\" alt=\"\"/>"
                "</body></html>"),
       UnixFile("OPS/i/1.jpg", std::string(3000, 'a') + "page one"),
       UnixFile("OPS/i/2.jpg", std::string(2000, 'b') + "page two")});
}

// Every path below `dir`, relative to it, sorted.
void ListTree(const std::string& dir, const std::string& rel,
              std::vector<std::string>* out) {
  DIR* d = opendir((dir + "/" + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = rel.empty() ? name : rel + "/" + name;
    out->push_back(child);
    struct stat st;
    if (lstat((dir + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ListTree(dir, child, out);
    }
  }
  closedir(d);
}

// Runs one damaged book and checks the outcome's shape.
void CheckRun(const std::string& work, const std::string& book,
              const std::string& what) {
  SCOPED_TRACE(what);
  testing::RunShell("rm -rf " + testing::ShellQuote(work) + "/epub* " +
                    testing::ShellQuote(work) + "/out.cbz");
  testing::WriteFileOrDie(work + "/book.epub", book);
  testing::RunOptions options = testing::WorkIn(work);
  options.timeout_seconds = 20;
  const auto run =
      testing::RunInkbinder({"book.epub", "-o", "out.cbz"}, options);
  ASSERT_FALSE(run.timed_out);
  ASSERT_TRUE(run.status == 0 || run.status == 66 || run.status == 73)
      << "status " << run.status << ": " << run.err;
  EXPECT_EQ(run.out, "");
  const size_t lines = std::count(run.err.begin(), run.err.end(), '\n');
  ASSERT_TRUE(run.err.starts_with("Converting book.epub to cbz...\n"));
  EXPECT_TRUE(run.err.ends_with("\n"));
  EXPECT_EQ(lines, run.status == 0 ? 3u : 2u) << run.err;

  std::vector<std::string> tree;
  ListTree(work, "", &tree);
  for (const std::string& p : tree) {
    const bool allowed = p == "book.epub" || p == "out.cbz" ||
                         (p.starts_with("epub") && p.size() > 4);
    EXPECT_TRUE(allowed) << "unexpected file " << p;
  }
  // A damaged book that still converts yields a sound archive; the outside
  // readers are slow to start, so every tenth such archive is shown to them.
  static int converted = 0;
  if (run.status == 0 && converted++ % 10 == 0) {
    EXPECT_EQ(testing::IndependentReadersVerdict(work + "/out.cbz"), "");
  }
}

TEST(CorruptionTest, TruncatedAtManyOffsets) {
  const std::string book = SmallBook();
  const std::string work = testing::MakeTempDir();
  std::vector<size_t> offsets;
  // Dense over the tail (central directory and end record), spread over
  // the rest.
  for (size_t i = 0; i < 150 && i < book.size(); ++i) {
    offsets.push_back(book.size() - 1 - i);
  }
  for (size_t off = 0; off < book.size(); off += book.size() / 150 + 1) {
    offsets.push_back(off);
  }
  for (size_t off : offsets) {
    CheckRun(work, book.substr(0, off), "truncated at " + std::to_string(off));
    if (HasFatalFailure()) return;
  }
}

TEST(CorruptionTest, SingleBytesFlipped) {
  const std::string book = SmallBook();
  const std::string work = testing::MakeTempDir();
  std::mt19937 rng(2026);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = book;
    // Half the flips land in headers and the directory, where they bite.
    const size_t pos = round % 2 == 0
                           ? rng() % damaged.size()
                           : damaged.size() - 1 -
                                 rng() % std::min<size_t>(400, damaged.size());
    const auto mask = static_cast<char>(1 + rng() % 255);
    damaged[pos] = static_cast<char>(damaged[pos] ^ mask);
    CheckRun(work, damaged,
             "byte " + std::to_string(pos) + " xor " +
                 std::to_string(static_cast<unsigned char>(mask)));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace inkbinder
