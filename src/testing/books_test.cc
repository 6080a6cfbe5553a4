// The book packer lays an unpacked folder out as an EPUB must be: the
// stored "mimetype" first, the container next, the rest in byte order.
#include "testing/books.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/fs.h"
#include "testing/zip_inspect.h"

namespace inkbinder::testing {
namespace {

TEST(PackBookDirTest, MimetypeStoredFirstThenContainerThenByteOrder) {
  const std::string dir = MakeTempDir();
  for (const char* sub : {"/META-INF", "/OPS", "/OPS/b"}) {
    ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
  }
  WriteFileOrDie(dir + "/mimetype", "application/epub+zip");
  WriteFileOrDie(dir + "/META-INF/container.xml", "<container/>");
  WriteFileOrDie(dir + "/OPS/b/z.xhtml", "<html/>");
  WriteFileOrDie(dir + "/OPS/B.jpg", "upper case sorts first");
  WriteFileOrDie(dir + "/OPS/a.opf", "<package/>");
  WriteFileOrDie(dir + "/OPS/\xC3\xA9.jpg", "bytes above 0x7F sort last");
  // Links are not part of a book.
  ASSERT_EQ(symlink("a.opf", (dir + "/OPS/link").c_str()), 0);

  const std::string epub = dir + ".epub";
  PackBookDir(dir, epub);
  const std::string bytes = ReadFileOrEmpty(epub);
  auto layout = InspectZip(bytes);
  ASSERT_TRUE(layout) << layout.error().message;

  std::vector<std::string> names;
  for (const auto& entry : layout->entries) {
    names.push_back(entry.central.name);
    EXPECT_EQ(entry.central.external_attrs >> 16, 0100644u)
        << entry.central.name;
    EXPECT_EQ(entry.central.method, entry.central.name == "mimetype" ? 0 : 8)
        << entry.central.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "mimetype", "META-INF/container.xml", "OPS/B.jpg",
                       "OPS/a.opf", "OPS/b/z.xhtml", "OPS/\xC3\xA9.jpg"}));
  EXPECT_EQ(layout->entries[0].data, "application/epub+zip");
  auto page = InflateRaw(layout->entries[4].data);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(*page, "<html/>");

  // Packing again gives the same bytes.
  PackBookDir(dir, epub + "2");
  EXPECT_TRUE(ReadFileOrEmpty(epub + "2") == bytes);
}

}  // namespace
}  // namespace inkbinder::testing
