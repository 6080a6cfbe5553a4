// Whole conversion runs under limits: no thread to be had, the permissions
// that bind an unprivileged user, and an address-space limit that leaves
// too little memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "testing/convert_runs.h"
#include "testing/fs.h"
#include "testing/nobody_dir.h"
#include "testing/peak_memory.h"
#include "testing/readers.h"
#include "testing/run.h"
#include "testing/zip_builder.h"

namespace inkbinder {
namespace {

using testing::BuildEpub;
using testing::kOldOutput;
using testing::ModeOf;
using testing::NoisyBook;
using testing::RunFolder;
using testing::RunInkbinder;
using testing::ThreePageBook;
using testing::UnixFile;

// Runs `program` on ThreePageBook() as the unprivileged user `nobody`
// (limits and permissions bind only such a user) in `work`, both in a
// testing::NobodyDir so that the user can reach them, after `prefix` (e.g.
// "prlimit ..."). Returns its exit status with standard error in `*err`;
// nullopt when this machine cannot switch users.
std::optional<int> RunAsNobody(const std::string& program,
                               const std::string& work,
                               const std::string& prefix,
                               const std::string& args, std::string* err) {
  testing::WriteFileOrDie(work + "/book.epub", ThreePageBook());
  // The leak checker of sanitizer builds would need a thread of its own.
  const int status = testing::RunShell(
      "cd " + testing::ShellQuote(work) +
          " && setpriv --reuid=nobody --regid=nogroup --clear-groups " +
          prefix + " env TMPDIR=. ASAN_OPTIONS=detect_leaks=0 " +
          testing::ShellQuote(program) + " " + args + " 2>&1",
      err);
  if (err->find("setpriv") != std::string::npos) return std::nullopt;
  return status;
}

// When no worker thread can be started (a process limit), the conversion
// still runs, on the main thread alone.
TEST(ConvertRunTest, ConvertsWhenNoThreadCanStart) {
  testing::NobodyDir place;
  const std::string program = place.Program();
  const std::string work = place.MakeWorkDir();
  ASSERT_EQ(place.error(), "");
  std::string err;
  const auto status = RunAsNobody(program, work, "prlimit --nproc=1",
                                  "book.epub -o out.cbz", &err);
  if (!status) GTEST_SKIP() << "cannot switch to an unprivileged user: " << err;
  EXPECT_EQ(*status, 0) << err;
  EXPECT_EQ(testing::PythonZipNames(work + "/out.cbz").size(), 4u);
}

// As an unprivileged user, for whom permissions bind. An output the user
// may not replace fails with the system's line and 73, after the
// extraction, and stays as it was: also a writable file in a directory
// where no new file can be made beside it. The unpacked book is removed
// after success, even when it holds files its owner may not read, and
// kept after a failure.
TEST(ConvertRunTest, AsAnUnprivilegedUser) {
  const std::string no_page =
      BuildEpub("content.opf", R"(<package><manifest/><spine/></package>)",
                {UnixFile("OPS/words.xhtml", "<html/>")});
  const std::string unreadable_file = BuildEpub(
      "content.opf",
      R"(<package><manifest><item id="a" href="a.jpg" media-type="image/jpeg"/>
         </manifest><spine><itemref idref="a"/></spine></package>)",
      {UnixFile("a.jpg", "page"), UnixFile("secret/locked", "x", 0)});
  const struct {
    const char* what;
    std::function<void(const std::string&)> setup;  // in the work directory
    std::string input;
    std::string output;
    int status;
    std::string line;  // the last line
  } cases[] = {
      {"output directory without write permission",
       [](const std::string& w) { mkdir((w + "/locked").c_str(), 0555); },
       "book.epub", "locked/out.cbz", 73,
       "open locked/out.cbz: permission denied"},
      {"writable output in such a directory",
       [](const std::string& w) {
         mkdir((w + "/locked").c_str(), 0755);
         testing::WriteFileOrDie(w + "/locked/out.cbz", kOldOutput);
         chmod((w + "/locked/out.cbz").c_str(), 0666);
         chmod((w + "/locked").c_str(), 0555);
       },
       "book.epub", "locked/out.cbz", 73,
       "open locked/out.cbz: permission denied"},
      // Without read permission the directory cannot be synced, but it
      // takes the archive.
      {"output directory that may be written but not read",
       [](const std::string& w) {
         mkdir((w + "/wo").c_str(), 0700);
         chmod((w + "/wo").c_str(), 0733);
       },
       "book.epub", "wo/out.cbz", 0, "Output path: wo/out.cbz"},
      {"read-only output",
       [](const std::string& w) {
         testing::WriteFileOrDie(w + "/out.cbz", kOldOutput);
         chmod((w + "/out.cbz").c_str(), 0444);
       },
       "book.epub", "out.cbz", 73, "open out.cbz: permission denied"},
      {"book without pages",
       [&](const std::string& w) {
         testing::WriteFileOrDie(w + "/other.epub", no_page);
         testing::WriteFileOrDie(w + "/out.cbz", kOldOutput);
         chmod((w + "/out.cbz").c_str(), 0666);
       },
       "other.epub", "out.cbz", 73, "No images found in the epub."},
      {"sound book", [](const std::string&) {}, "book.epub", "out.cbz", 0,
       "Output path: out.cbz"},
      {"book holding an unreadable file",
       [&](const std::string& w) {
         testing::WriteFileOrDie(w + "/other.epub", unreadable_file);
       },
       "other.epub", "out.cbz", 0, "Output path: out.cbz"},
  };
  testing::NobodyDir place;
  const std::string program = place.Program();
  ASSERT_EQ(place.error(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = place.MakeWorkDir();
    ASSERT_EQ(place.error(), "");
    c.setup(work);
    const std::string out = work + "/" + c.output;
    // What the output's directory holds, the runs' own files aside.
    auto names = [&] {
      std::vector<std::string> names = testing::ListDir(path::Dir(out));
      std::erase_if(names, [](const std::string& name) {
        return name == "book.epub" || name.starts_with("epub");
      });
      return names;
    };
    const std::vector<std::string> before = names();
    const mode_t mode = ModeOf(out);
    std::string err;
    const auto status =
        RunAsNobody(program, work, "", c.input + " -o " + c.output, &err);
    if (!status) {
      GTEST_SKIP() << "cannot switch to an unprivileged user: " << err;
    }
    EXPECT_EQ(*status, c.status) << err;
    EXPECT_TRUE(err.starts_with("Converting " + c.input + " to cbz...\n"));
    EXPECT_TRUE(err.ends_with("\n" + c.line + "\n")) << err;
    EXPECT_EQ(testing::ListEpubDirs(work).size(), c.status == 0 ? 0u : 1u);
    if (c.status == 0) {
      const auto entries = testing::PythonZipNames(out);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back(), "ComicInfo.xml");
      std::vector<std::string> want = before;
      want.push_back(path::Base(c.output));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names(), want);
      continue;
    }
    EXPECT_EQ(names(), before);
    if (mode != 0) {
      EXPECT_EQ(testing::ReadFileOrEmpty(out), kOldOutput);
      EXPECT_EQ(ModeOf(out), mode);
    }
  }
}

// Under an address-space limit (ulimit -v) the pages' buffers, the workers'
// and the unpacking's memory may not be had: whatever the schedule, the run
// converts or fails with 73 (66 while the book is read) and "...: cannot
// allocate memory", never aborts, and leaves the output as it was, with no
// new file beside it.
TEST(ConvertRunTest, AddressSpaceLimitEndsTheRunCleanly) {
  if (testing::Sanitized()) {
    GTEST_SKIP() << "the sanitizers reserve more address space than allowed";
  }
  // Stored pages of random bytes, read whole and compressed on workers.
  const std::string book = NoisyBook(2, 8 << 20);
  size_t failed = 0;
  for (const rlim_t kib : {50000, 70000, 80000, 100000, 150000, 200000}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "ulimit -v " << kib
                   << (existing ? ", over an older output" : ""));
      const RunFolder folder(book);
      const auto& [work, out, tmp] = folder;
      if (existing) testing::WriteFileOrDie(out + "/out.cbz", kOldOutput);
      testing::RunOptions options = folder.Options();
      options.limits = {{RLIMIT_AS, kib << 10}, {RLIMIT_CORE, 0}};
      const auto run =
          RunInkbinder({"book.epub", "-o", "out/out.cbz"}, options);
      EXPECT_EQ(
          testing::ListDir(out),
          (run.status == 0 || existing ? std::vector<std::string>{"out.cbz"}
                                       : std::vector<std::string>{}));
      if (run.status == 0) {
        EXPECT_EQ(testing::PythonZipNames(out + "/out.cbz").size(), 3u);
        continue;
      }
      ++failed;
      EXPECT_TRUE(run.status == 73 || run.status == 66)
          << run.status << run.err;
      EXPECT_TRUE(run.err.ends_with(": cannot allocate memory\n")) << run.err;
      if (existing) {
        EXPECT_TRUE(testing::ReadFileOrEmpty(out + "/out.cbz") == kOldOutput)
            << "the output changed";
      }
    }
  }
  // The lowest limits do leave too little.
  EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace inkbinder
