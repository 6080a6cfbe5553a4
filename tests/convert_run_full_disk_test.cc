// Whole conversion runs that run out of room: a file system that the
// unpacked book and the archive share and that fills, and a file-size limit
// reached while the book unpacks or while the archive is written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/convert_runs.h"
#include "testing/fs.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::AllDigits;
using testing::BuildEpub;
using testing::ExtractionNumber;
using testing::kOldOutput;
using testing::NoisyBook;
using testing::RunFolder;
using testing::RunInkbinder;
using testing::UnixFile;
using testing::WorkIn;

// When the book unpacks on the file system the archive is written to and
// that file system fills, the run ends as it would with the book unpacked
// first, whichever of the two took the space first: here the book fits,
// then the archive does not (73, the unpacked book kept), where the
// archive written alongside would have made the book's last file fail.
TEST(ConvertRunTest, SharedFileSystemThatFillsEndsAsUnpackingFirst) {
  std::vector<testing::FixtureEntry> files;
  std::string manifest, spine;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    manifest += "<item id=\"p" + n + "\" href=\"" + n +
                ".jpg\" media-type=\"image/jpeg\"/>";
    spine += "<itemref idref=\"p" + n + "\"/>";
    // Copied as the book holds them: the archive grows as fast as it can.
    files.push_back(UnixFile("OEBPS/" + n + ".jpg", testing::Noise(1 << 20)));
  }
  files.push_back(UnixFile("OEBPS/filler.bin", std::string(5 << 20, 'f')));
  const std::string book =
      BuildEpub("OEBPS/content.opf",
                "<package><manifest>" + manifest + "</manifest><spine>" +
                    spine + "</spine></package>",
                files);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string work = testing::MakeTempDir();
    testing::WriteFileOrDie(work + "/book.epub", book);
    ASSERT_EQ(mkdir((work + "/fs").c_str(), 0755), 0);
    testing::ScopedTmpfs fs(work + "/fs", 11 << 20);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a file system (not root)";
    ASSERT_EQ(mkdir((work + "/fs/tmp").c_str(), 0755), 0);
    testing::RunOptions options = WorkIn(work);
    options.env = {"TMPDIR=fs/tmp"};
    const auto run = RunInkbinder({"book.epub", "-o", "fs/o.cbz"}, options);
    EXPECT_EQ(run.status, 73) << run.err;
    EXPECT_TRUE(
        run.err.ends_with("\nwrite fs/o.cbz: no space left on device\n"))
        << run.err;
    EXPECT_EQ(testing::ListDir(work + "/fs"), std::vector<std::string>{"tmp"});
    const auto dirs = testing::ListEpubDirs(work + "/fs/tmp");
    ASSERT_EQ(dirs.size(), 1u);
    struct stat st;
    ASSERT_EQ(
        stat((work + "/fs/tmp/" + dirs[0] + "/OEBPS/filler.bin").c_str(), &st),
        0);
    EXPECT_EQ(st.st_size, 5 << 20);
  }
}

// A file-size limit (ulimit -f) reached while unpacking counts as a full
// disk: the write fails with "file too large" and what was unpacked goes.
// The shell starts the program with SIGXFSZ ignored, so the limit shows as
// an error rather than a signal.
TEST(ConvertRunTest, UnpackingPastTheFileSizeLimitRemovesWhatItUnpacked) {
  const std::string work = testing::MakeTempDir();
  ASSERT_EQ(mkdir((work + "/tmp").c_str(), 0755), 0);
  testing::WriteFileOrDie(work + "/book.epub", NoisyBook(1, 2 << 20));
  std::string err;
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && trap '' XFSZ && ulimit -f 2048 && TMPDIR=tmp " +
          testing::ShellQuote(testing::InkbinderPath()) +
          " book.epub -o out.cbz 2>&1",
      &err);
  EXPECT_EQ(status, 66) << err;
  const std::string number = ExtractionNumber(err, "tmp");
  EXPECT_TRUE(AllDigits(number)) << err;
  EXPECT_TRUE(
      err.ends_with("\nwrite tmp/epub" + number + "/0.jpg: file too large\n"))
      << err;
  EXPECT_EQ(testing::ListDir(work + "/tmp"), std::vector<std::string>{});
  EXPECT_EQ(testing::ListDir(work),
            (std::vector<std::string>{"book.epub", "tmp"}));
}

// Under a file-size limit (ulimit -f) a write past it fails like any other,
// instead of killing the program (SIGXFSZ): writing the archive ends with
// 73, unpacking the book with 66, and the output is as it was.
TEST(ConvertRunTest, FileSizeLimitFailsTheWrite) {
  // Pages of 1 MiB, an archive of over 3 MiB.
  const std::string book = NoisyBook(3, 1 << 20);
  const struct {
    rlim_t limit;
    int status;
    std::string error;  // the last line; $E stands for the extraction dir
  } cases[] = {
      {2 << 20, 73, "write out/out.cbz: file too large"},
      {512 << 10, 66, "write $E/0.jpg: file too large"},
  };
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "limit " << c.limit
                   << (existing ? ", over an older output" : ""));
      const RunFolder folder(book);
      const auto& [work, out, tmp] = folder;
      if (existing) testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
      testing::RunOptions options = folder.Options();
      options.limits = {{RLIMIT_FSIZE, c.limit}, {RLIMIT_CORE, 0}};
      const auto run =
          RunInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
      EXPECT_EQ(run.status, c.status) << run.err;
      // A book that does not fit while unpacking is removed again; one
      // unpacked in full stays after a failure.
      const auto dirs = testing::ListEpubDirs(tmp);
      std::string want = c.error;
      if (const size_t e = want.find("$E"); e != std::string::npos) {
        EXPECT_EQ(dirs.size(), 0u);
        // The message names the removed directory: "epub" and digits.
        const size_t at = run.err.find(tmp + "/epub");
        ASSERT_NE(at, std::string::npos) << run.err;
        const size_t digits = at + tmp.size() + 5;
        const size_t slash = run.err.find('/', digits);
        ASSERT_NE(slash, std::string::npos) << run.err;
        EXPECT_GT(slash, digits);
        want.replace(e, 2, run.err.substr(at, slash - at));
      } else {
        EXPECT_EQ(dirs.size(), 1u);
      }
      EXPECT_EQ(run.err, "Converting book.epub to cbz...\n" + want + "\n");
      if (existing) {
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"out.cbz"});
        EXPECT_EQ(testing::ReadFileOrEmpty(out + "/out.cbz"), kOldOutput);
      } else {
        EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace inkbinder
