#include "zip/stream_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fs.h"

namespace inkbinder::zip {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the modification time of `path` to a fixed moment long past.
void SetOldTime(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A scratch directory holding a book and a page extracted from it, and an
// index holding the book.
struct Scratch {
  Scratch() : dir(testing::MakeTempDir()) {
    testing::WriteFileOrDie(dir + "/book.epub", "the book");
    testing::WriteFileOrDie(dir + "/page", "page bytes");
    auto archive = File::Open(dir + "/book.epub", O_RDONLY);
    EXPECT_TRUE(archive && index.SetArchive(*archive));
  }
  std::string dir;
  StreamIndex index;
};

// A stream is found for a file only while the file and the archive are as
// they were when it was noted.
TEST(StreamIndexTest, FindsOnlyWhatIsUnchanged) {
  // Of the 10 bytes of "page bytes".
  const VerifiedStream stream{100, 50, 0xdeadbeef, 10};
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    bool found;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, true},
      {"a byte appended",
       [](const std::string& d) {
         testing::WriteFileOrDie(d + "/page", "page bytes!");
       },
       false},
      {"rewritten at the same size, time set back",
       [](const std::string& d) {
         testing::WriteFileOrDie(d + "/page", "PAGE BYTES");
         SetOldTime(d + "/page");
       },
       false},
      {"only its times changed",
       [](const std::string& d) { SetOldTime(d + "/page"); }, false},
      {"replaced by another file",
       [](const std::string& d) {
         testing::WriteFileOrDie(d + "/other", "page bytes");
         ASSERT_EQ(rename((d + "/other").c_str(), (d + "/page").c_str()), 0);
       },
       false},
      {"archive written to",
       [](const std::string& d) {
         testing::WriteFileOrDie(d + "/book.epub", "another book");
       },
       false},
      {"archive's times changed",
       [](const std::string& d) { SetOldTime(d + "/book.epub"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;  // the index keeps the archive open on its own
    const std::string& dir = scratch.dir;
    StreamIndex& index = scratch.index;
    index.Record(StatOf(dir + "/page"), stream);
    EXPECT_EQ(index.size(), 1u);
    if (c.change) c.change(dir);
    EXPECT_EQ(index.Find(StatOf(dir + "/page")).has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*index.Find(StatOf(dir + "/page")), stream);
    }
    char buf[8];
    EXPECT_EQ(pread(index.archive().fd(), buf, sizeof buf, 0), 8);
  }
}

// A file written over is forgotten when its new content has no stream,
// and takes the new stream when it has one.
TEST(StreamIndexTest, LaterRecordsReplaceEarlierOnes) {
  Scratch scratch;
  StreamIndex& index = scratch.index;
  const struct stat st = StatOf(scratch.dir + "/page");
  index.Record(st, VerifiedStream{1, 2, 3, 10});
  index.Record(st, VerifiedStream{4, 5, 6, 10});
  EXPECT_EQ(index.Find(st), (VerifiedStream{4, 5, 6, 10}));
  index.Record(st, std::nullopt);
  EXPECT_EQ(index.Find(st), std::nullopt);
  EXPECT_EQ(index.size(), 0u);
}

// A file noted with a stream of another size does not hold its content:
// nothing is found for it, and what was noted before is forgotten.
TEST(StreamIndexTest, AFileOfAnotherSizeThanItsStreamIsForgotten) {
  Scratch scratch;
  StreamIndex& index = scratch.index;
  const struct stat st = StatOf(scratch.dir + "/page");
  index.Record(st, VerifiedStream{1, 2, 3, 10});
  index.Record(st, VerifiedStream{4, 5, 6, 11});
  EXPECT_EQ(index.Find(st), std::nullopt);
  EXPECT_EQ(index.size(), 0u);
}

TEST(StreamIndexTest, NothingIsFoundWithoutAnArchive) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/page", "page bytes");
  StreamIndex index;
  const struct stat st = StatOf(dir + "/page");
  index.Record(st, VerifiedStream{1, 2, 3, 10});
  EXPECT_EQ(index.Find(st), std::nullopt);
}

// Files are noted while others are looked up on other threads: each lookup
// finds what its file was last noted with, however many files the index
// has grown to meanwhile, and a file noted again keeps one record.
TEST(StreamIndexTest, RecordsAndLookupsInterleave) {
  Scratch scratch;
  StreamIndex& index = scratch.index;
  const struct stat page = StatOf(scratch.dir + "/page");
  // Made-up files on the page's device: other inodes, the page's times.
  constexpr size_t kFiles = 20000;
  auto file = [&](size_t i) {
    struct stat st = page;
    st.st_ino = static_cast<ino_t>(1000000 + i * 7919);
    return st;
  };
  std::atomic<size_t> noted = 0;
  std::atomic<bool> wrong = false;
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      while (noted.load() < kFiles) {
        const size_t n = noted.load();
        if (n == 0) continue;
        const size_t i = (n * 31 + static_cast<size_t>(r)) % n;
        const auto found = index.Find(file(i));
        if (!found || found->offset != i) wrong = true;
      }
    });
  }
  for (size_t i = 0; i < kFiles; ++i) {
    index.Record(file(i), VerifiedStream{i, 1, 2, 10});
    noted.store(i + 1);
  }
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(wrong.load());
  index.Record(file(5), VerifiedStream{99, 1, 2, 10});
  EXPECT_EQ(index.Find(file(5))->offset, 99u);
  EXPECT_EQ(index.size(), kFiles);
}

}  // namespace
}  // namespace inkbinder::zip
