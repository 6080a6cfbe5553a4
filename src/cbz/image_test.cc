#include "cbz/image.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "gtest/gtest.h"
#include "testing/zip_inspect.h"

namespace inkbinder::cbz {
namespace {

// A fresh directory under $TMPDIR (else /tmp), removed with its content.
class TempDir {
 public:
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/cbz_image_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Put(const std::string& name, const std::string& data) const {
    std::string path = path_ + "/" + name;
    auto file = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(file.has_value());
    if (file) {
      EXPECT_TRUE(file->WriteAll(data.data(), data.size()).has_value());
    }
    return path;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes into an archive file and takes the finished archive apart.
class ArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override { OpenArchive(); }

  // Starts over on a fresh, empty archive file.
  void OpenArchive() {
    writer_.reset();
    auto file =
        File::Open(dir_.Path("out.cbz"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(file.has_value());
    out_ = std::move(*file);
    writer_ = std::make_unique<zip::Writer>(&out_);
  }

  // Finishes the archive and returns its entries' names and contents.
  std::vector<std::pair<std::string, std::string>> FinishAndRead() {
    EXPECT_TRUE(writer_->Finish().has_value());
    auto bytes = ReadWholeFile(dir_.Path("out.cbz"));
    EXPECT_TRUE(bytes.has_value());
    bytes_ = bytes.value_or("");
    auto layout = testing::InspectZip(bytes_);
    EXPECT_TRUE(layout.has_value()) << layout.error().message;
    std::vector<std::pair<std::string, std::string>> entries;
    if (!layout) return entries;
    for (const auto& e : layout->entries) {
      auto data = testing::InflateRaw(e.data);
      EXPECT_TRUE(data.has_value()) << e.central.name;
      entries.emplace_back(e.central.name, data.value_or(""));
    }
    return entries;
  }

  TempDir dir_;
  File out_;
  std::unique_ptr<zip::Writer> writer_;
  std::string bytes_;
};

TEST(GetNumberOfNumbersTest, CountsDecimalDigits) {
  const std::pair<size_t, int> cases[] = {{0, 1},   {1, 1},    {9, 1},
                                          {10, 2},  {99, 2},   {100, 3},
                                          {999, 3}, {1000, 4}, {123456, 6}};
  for (auto [n, digits] : cases) {
    EXPECT_EQ(getNumberOfNumbers(n), digits) << n;
  }
}

TEST(PageEntryNameTest, PadsToTheCountAndKeepsTheExtension) {
  struct Case {
    size_t index, count;
    std::string path, want;
  };
  const Case cases[] = {
      {0, 9, "OEBPS/i/p1.jpg", "1.jpg"},   {8, 9, "OEBPS/i/p9.jpg", "9.jpg"},
      {0, 10, "p.jpeg", "01.jpeg"},        {9, 10, "img/P.JPG", "10.JPG"},
      {0, 100, "a.png", "001.png"},        {99, 100, "a.png", "100.png"},
      {11, 12, "images/page", "12"},   // no extension
      {0, 12, "images.d/page", "01"},  // dot only in a directory
      {0, 12, "a.tar.gz", "01.gz"},    // last dot only
      {0, 12, "img/.hidden", "01.hidden"}, {0, 12, "img/page.", "01."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageEntryName(c.index, c.count, c.path), c.want) << c.path;
  }
}

using CopyImagesTest = ArchiveFixture;

TEST_F(CopyImagesTest, StoresEveryPageInOrderUnderItsNumber) {
  std::mt19937 rng(5);
  std::string big(700 * 1024, '\0');  // spans several read chunks
  for (char& c : big) c = static_cast<char>(rng());
  std::string a = dir_.Put("a.jpeg", "jpeg bytes");
  std::string b = dir_.Put("b.JPG", big);
  std::string c = dir_.Put("c.png", "");
  std::string d = dir_.Put("noext", "raw");
  auto names = CopyImages({a, b, c, a, d}, *writer_);
  ASSERT_TRUE(names.has_value()) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"1.jpeg", "2.JPG", "3.png",
                                              "4.jpeg", "5"}));
  auto entries = FinishAndRead();
  ASSERT_EQ(entries.size(), 5u);
  const std::string want[] = {"jpeg bytes", big, "", "jpeg bytes", "raw"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].first, (*names)[i]);
    EXPECT_TRUE(entries[i].second == want[i]) << entries[i].first;
  }
}

TEST_F(CopyImagesTest, NoPagesIsAnErrorAndWritesNothing) {
  auto names = CopyImages({}, *writer_);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().message, "No images found in the epub.");
  EXPECT_TRUE(FinishAndRead().empty());
}

TEST_F(CopyImagesTest, StopsAtTheFirstUnreadablePage) {
  struct Case {
    const char* label;
    bool make_dir;
    std::string error_op;
  };
  const Case cases[] = {{"missing", false, "open"}, {"folder", true, "read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpenArchive();
    std::string good = dir_.Put("good.jpg", "ok");
    std::string bad = dir_.Path(c.label);
    if (c.make_dir) {
      ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
    }
    std::string after = dir_.Put("after.jpg", "never");
    auto names = CopyImages({good, bad, after}, *writer_);
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(
        names.error().message,
        c.error_op + " " + bad + ": " +
            (c.make_dir ? "is a directory" : "no such file or directory"));
    // Nothing after the failing page was stored. A directory is only found
    // out when reading, after its entry has been started.
    auto entries = FinishAndRead();
    std::vector<std::string> got;
    for (auto& e : entries) got.push_back(e.first);
    if (c.make_dir) {
      EXPECT_EQ(got, (std::vector<std::string>{"1.jpg", "2"}));
    } else {
      EXPECT_EQ(got, (std::vector<std::string>{"1.jpg"}));
    }
  }
}

TEST(CopyFileTest, ReturnsTheWritersError) {
  TempDir dir;
  std::mt19937 rng(9);
  std::string data(400 * 1024, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  std::string page = dir.Put("page.jpg", data);
  auto full = File::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value());
  zip::Writer writer(&*full);
  auto ok = copyFile(page, "1.jpg", writer);
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "write /dev/full: no space left on device");
}

}  // namespace
}  // namespace inkbinder::cbz
