/*
 * Checks decoding from strings, then the lookup of the package document in book directories on
 * disk. The FetchRootfileTest cases write a container file into a fresh directory and compare the
 * path or the exact message that comes back, so a reworded error breaks them. Two tests pass the
 * path on to ParseRootfile, to show what the next step makes of it.
 */
#include "epub/container.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/path.h"
#include "epub/package.h"
#include "testing/books.h"

namespace inkbinder::epub {
namespace {

const char kContainerStart[] =
    "<?xml version=\"1.0\"?>\n"
    "<container version=\"1.0\" "
    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n";

TEST(ContainerTest, Decode) {
  auto c = DecodeContainer(
      std::string(kContainerStart) +
      "  <rootfiles>\n"
      "    <rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"application/oebps-package+xml\"/>\n"
      "    <rootfile full-path=\"alt/other.opf\"/>\n"
      "  </rootfiles>\n"
      "  <rootfiles><rootfile full-path=\"third.opf\"/></rootfiles>\n"
      "  <rootfile full-path=\"not-in-rootfiles.opf\"/>\n"
      "</container>");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->XMLName, "container");
  const auto& items = c->Rootfiles.Items;
  // Both rootfiles elements feed one list in document order, 2 + 1 entries; the fourth rootfile
  // sits directly under the root and is left out.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].XMLName, "rootfile");
  EXPECT_EQ(items[0].Path, "OEBPS/content.opf");
  EXPECT_EQ(items[1].Path, "alt/other.opf");
  EXPECT_EQ(items[2].Path, "third.opf");
}

// Input that ends before any root element gives a plain EOF, with or without an XML declaration;
// once an element is open, the same end is a syntax error with a line number.
TEST(ContainerTest, DecodeErrors) {
  const struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {"", "EOF"},
      {"<?xml version=\"1.0\"?>\n", "EOF"},
      {"<package/>", "expected element type <container> but have <package>"},
      {std::string(kContainerStart) + "<rootfiles>",
       "XML syntax error on line 3: unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto container = DecodeContainer(c.doc);
    ASSERT_FALSE(container) << c.doc;
    EXPECT_EQ(container.error().message, c.want) << c.doc;
  }
}

// A scratch book directory, removed after each test.
class FetchRootfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
        "/inkbinder-container-XXXXXX";
    // mkdtemp writes the new name into the pattern itself, which is why dir_ is taken from it
    // afterwards, and only on success.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Makes missing parent directories and replaces an earlier file, so a test can call it in a
  // loop.
  void WriteContainer(const std::string& content,
                      const std::string& name = "META-INF/container.xml") {
    std::filesystem::path file = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  std::string WithRootfiles(const std::string& rootfiles) {
    return std::string(kContainerStart) + "<rootfiles>" + rootfiles +
           "</rootfiles></container>";
  }

  std::string dir_;
};

// The file is there under a lower-case directory name, so the test relies on a file system that
// tells case apart.
TEST_F(FetchRootfileTest, MissingContainer) {
  WriteContainer(WithRootfiles("<rootfile full-path=\"a.opf\"/>"),
                 "meta-inf/container.xml");
  auto rootfile = FetchRootfile(dir_);
  ASSERT_FALSE(rootfile);
  EXPECT_EQ(rootfile.error().message,
            "open " + dir_ +
                "/META-INF/container.xml: no such file or "
                "directory");
}

TEST_F(FetchRootfileTest, EmptyContainer) {
  WriteContainer("");
  auto rootfile = FetchRootfile(dir_);
  ASSERT_FALSE(rootfile);
  EXPECT_EQ(rootfile.error().message, "EOF");
}

TEST_F(FetchRootfileTest, UsesTheFirstRootfile) {
  WriteContainer(
      WithRootfiles("<rootfile full-path=\"OEBPS/content.opf\"/>"
                    "<rootfile full-path=\"other.opf\"/>"));
  auto rootfile = FetchRootfile(dir_);
  ASSERT_TRUE(rootfile) << rootfile.error().message;
  EXPECT_EQ(*rootfile, dir_ + "/OEBPS/content.opf");
}

// The first two documents list no rootfile; the other two name a path outside the book.
// "/a/../../../etc/passwd" goes one level down and three up, so it climbs two above the directory
// despite its leading slash.
TEST_F(FetchRootfileTest, NoUsableRootfile) {
  const std::string cases[] = {
      WithRootfiles(""),
      std::string(kContainerStart) + "</container>",
      WithRootfiles("<rootfile full-path=\"../outside.opf\"/>"),
      WithRootfiles("<rootfile full-path=\"/a/../../../etc/passwd\"/>"),
  };
  for (const std::string& doc : cases) {
    WriteContainer(doc);
    auto rootfile = FetchRootfile(dir_);
    ASSERT_FALSE(rootfile) << doc;
    EXPECT_EQ(rootfile.error().message, "No rootfile found in this file.")
        << doc;
  }
}

// An empty path joins to the directory, which counts as inside, so the lookup succeeds and the
// failure only shows when the package is read.
TEST_F(FetchRootfileTest, EmptyFullPathIsTheDirectoryItself) {
  WriteContainer(WithRootfiles("<rootfile full-path=\"\"/>"));
  auto rootfile = FetchRootfile(dir_);
  ASSERT_TRUE(rootfile) << rootfile.error().message;
  EXPECT_EQ(*rootfile, dir_);
  auto package = ParseRootfile(*rootfile);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, "read " + dir_ + ": is a directory");
}

TEST_F(FetchRootfileTest, DecodeErrorsPassThrough) {
  WriteContainer("<package/>");
  auto rootfile = FetchRootfile(dir_);
  ASSERT_FALSE(rootfile);
  EXPECT_EQ(rootfile.error().message,
            "expected element type <container> but have <package>");
}

TEST(ContainerTest, RealBook) {
  const std::string dir = testing::BooksDir() + "/../books/haruko-html-jpeg";
  auto rootfile = FetchRootfile(dir);
  ASSERT_TRUE(rootfile) << rootfile.error().message;
  // The book's path holds "..": the result comes out cleaned.
  EXPECT_EQ(*rootfile, path::Join({dir, "OPS", "package.opf"}));
  auto package = ParseRootfile(*rootfile);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->Manifest.Items.size(), 30u);
}

}  // namespace
}  // namespace inkbinder::epub
