/*
 * Makes sample books in memory, sets up a directory for one run of the program, and watches that
 * program while it works. RunFolder writes the book to disk and its Options point the program's
 * TMPDIR at the folder's tmp, under which ExtractionNumber can then find a directory named in the
 * error text. Both waits hand a test of a directory to PollWhileRunning, which owns the loop and
 * notices the end of the process.
 */
#include "testing/convert_runs.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "testing/fs.h"
#include "testing/zip_builder.h"

namespace inkbinder::testing {
namespace {

// The manifest does not list img/1.png: that picture is reachable only through the img tag in
// p1.xhtml, while the other two spine items name their pictures directly.
const char kOpf[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>T</dc:title><dc:language>ja</dc:language>
    <dc:contributor opf:role="aut">W</dc:contributor>
  </metadata>
  <manifest>
    <item id="p1" href="p1.xhtml" media-type="application/xhtml+xml"/>
    <item id="i2" href="img/2.jpg" media-type="image/jpeg"/>
    <item id="i3" href="img/3.JPG" media-type="image/jpeg"/>
  </manifest>
  <spine><itemref idref="p1"/><itemref idref="i2"/><itemref idref="i3"/></spine>
</package>)";

}  // namespace

std::string ThreePageBook() {
  return BuildEpub(
      "OPS/content.opf", kOpf,
      {UnixFile("OPS/p1.xhtml",
                "<html><body><img src=\"img/1.png\" alt=\"\"/></body></html>"),
       UnixFile("OPS/img/1.png", "first page"),
       UnixFile("OPS/img/2.jpg", "second page"),
       UnixFile("OPS/img/3.JPG", "third page")});
}

std::string NoisyBook(size_t pages, size_t bytes) {
  std::string manifest, spine;
  std::vector<FixtureEntry> files;
  const std::string noise = Noise(bytes);
  for (size_t i = 0; i < pages; ++i) {
    const std::string n = std::to_string(i);
    manifest += "<item id=\"p" + n + "\" href=\"" + n +
                ".jpg\" media-type=\"image/jpeg\"/>";
    spine += "<itemref idref=\"p" + n + "\"/>";
    files.push_back(UnixFile(n + ".jpg", noise));
    files.back().deflate = false;
  }
  return BuildEpub("content.opf",
                   "<package><manifest>" + manifest + "</manifest><spine>" +
                       spine + "</spine></package>",
                   files);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // The mask keeps the set-user-ID, set-group-ID and sticky bits too. A file whose mode is 0 gives
  // the same answer as one that cannot be looked at.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Members are initialized in the order they are declared, so work must stay declared before out
// and tmp, which are built from it.
RunFolder::RunFolder(const std::string& book)
    : work(MakeTempDir()), out(work + "/out"), tmp(work + "/tmp") {
  for (const std::string& dir : {out, tmp}) {
    if (mkdir(dir.c_str(), 0755) != 0) {
      std::cerr << "cannot make test directory " << dir << "\n";
      abort();
    }
  }
  WriteFileOrDie(work + "/book.epub", book);
}

RunOptions RunFolder::Options() const {
  RunOptions options = WorkIn(work);
  options.env = {"TMPDIR=" + tmp};
  return options;
}

std::string ExtractionNumber(const std::string& err, const std::string& tmp) {
  const std::string prefix = tmp + "/epub";
  const size_t at = err.find(prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  // With tmp "/w/tmp", the text "/w/tmp/epub42: bad" gives "42". When the digits run to the end of
  // the text, to is npos and substr cuts the overlong count at the end.
  const size_t to = err.find_first_not_of("0123456789", from);
  return err.substr(from, to - from);
}

bool PollWhileRunning(pid_t pid, const std::function<bool()>& done) {
  for (;;) {
    // Asked before the process is looked at, so a condition that already holds counts even when
    // the program has ended.
    if (done()) return true;
    siginfo_t info = {};
    // WNOWAIT leaves an ended child to be collected by whoever started it. WNOHANG returns at once
    // and, while the child still runs, leaves si_pid 0. A failing waitid counts as ended, so the
    // loop cannot spin on a process that is no child.
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return false;
    }
    usleep(1000);
  }
}

bool WaitForNewFile(const std::string& dir, const std::string& known,
                    pid_t pid) {
  return PollWhileRunning(pid, [&] {
    for (const std::string& name : ListDir(dir)) {
      if (name != known) return true;
    }
    return false;
  });
}

bool WaitForFileOfSize(const std::string& dir, off_t size, pid_t pid) {
  return PollWhileRunning(pid, [&] {
    for (const std::string& name : ListDir(dir)) {
      struct stat st;
      // A file that vanishes between the listing and the stat is passed over, and the next poll
      // lists the directory afresh.
      if (stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size >= size) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace inkbinder::testing
