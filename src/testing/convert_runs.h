// Test-only: what the tests of whole conversion runs share: the books they
// convert, a fresh folder for one run with an older output to find
// unchanged, and waits on a running program, which they never start.
#ifndef INKBINDER_TESTING_CONVERT_RUNS_H_
#define INKBINDER_TESTING_CONVERT_RUNS_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "testing/run.h"

namespace inkbinder::testing {

// A book of three pages in reading order: one an XHTML page showing
// img/1.png, then the pictures img/2.jpg and img/3.JPG themselves; its
// ComicInfo.xml is kThreePageComicInfo (testing/comic_info.h).
std::string ThreePageBook();

// A book of `pages` pages of `bytes` of noise each, stored: quick to make
// and to unpack, slow to compress.
std::string NoisyBook(size_t pages, size_t bytes);

// An output there before the run, to be found unchanged after a failure.
inline constexpr char kOldOutput[] = "yesterday's archive";
inline constexpr mode_t kOldMode = 0640;

// The permission bits of `path` (not followed when a link), 0 when it
// cannot be looked at.
mode_t ModeOf(const std::string& path);

// A fresh folder for one run of the program on `book`: the book as
// book.epub, an empty out/ for the output and an empty tmp/ for TMPDIR.
struct RunFolder {
  explicit RunFolder(const std::string& book);

  // Runs in the folder with TMPDIR on tmp/.
  RunOptions Options() const;

  const std::string work, out, tmp;
};

// The number of the extraction directory that `err` names under `tmp`,
// "" when there is none.
std::string ExtractionNumber(const std::string& err, const std::string& tmp);

// Calls `done` every millisecond until it holds (true) or the program
// `pid` has ended (false).
bool PollWhileRunning(pid_t pid, const std::function<bool()>& done);

// Polls `dir` until it holds a file other than `known`; false when the
// program `pid` ended first.
bool WaitForNewFile(const std::string& dir, const std::string& known,
                    pid_t pid);

// Polls `dir` until a file in it holds at least `size` bytes; false when
// the program `pid` ended first.
bool WaitForFileOfSize(const std::string& dir, off_t size, pid_t pid);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_CONVERT_RUNS_H_
