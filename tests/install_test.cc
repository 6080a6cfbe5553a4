// The program installed as people get it: the install tree, the man page,
// bash completion, and the Debian package unpacked into a scratch root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/fs.h"
#include "testing/readers.h"

namespace inkbinder {
namespace {

using testing::ShellQuote;

// Both paths are fixed at compile time. The build directory must already hold a built program,
// because cmake --install copies what it finds there without compiling.
const std::string kSource = INKBINDER_SOURCE_DIR;
const std::string kBuild = INKBINDER_BUILD_DIR;

// stat follows links, so a link to a program counts. One execute bit of owner, group or other is
// enough: 0755 passes, 0644 & 0111 is 0 and fails. A missing path gives false.
bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0111) != 0;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(InstallTest, InstallTreeHonoursPrefixAndDestdir) {
  const std::string root = testing::MakeTempDir();
  std::string out;
  // DESTDIR goes in front of the prefix, so the files land in root + /opt/ink and the real /opt
  // stays untouched.
  ASSERT_EQ(
      testing::RunShell("DESTDIR=" + ShellQuote(root) + " cmake --install " +
                            ShellQuote(kBuild) + " --prefix /opt/ink 2>&1",
                        &out),
      0)
      << out;
  const std::string prefix = root + "/opt/ink";
  EXPECT_TRUE(IsExecutable(prefix + "/bin/inkbinder"));
  EXPECT_TRUE(IsFile(prefix + "/share/bash-completion/completions/inkbinder"));
  EXPECT_TRUE(IsFile(prefix + "/share/doc/inkbinder/copyright"));
  // The man page and the changelog are installed gzipped, whole.
  for (const char* doc : {"/share/man/man1/inkbinder.1.gz",
                          "/share/doc/inkbinder/changelog.gz"}) {
    // gzip -t unpacks the whole stream and checks its CRC, so a truncated file fails here.
    EXPECT_EQ(testing::RunShell("gzip -t " + ShellQuote(prefix + doc), &out), 0)
        << doc;
  }
  // Standard error is not merged in here, since the output has to equal the source page byte for
  // byte.
  ASSERT_EQ(
      testing::RunShell(
          "gzip -dc " + ShellQuote(prefix + "/share/man/man1/inkbinder.1.gz"),
          &out),
      0);
  EXPECT_TRUE(out == testing::ReadFileOrEmpty(kSource + "/doc/inkbinder.1"));
  ASSERT_EQ(
      testing::RunShell(ShellQuote(prefix + "/bin/inkbinder") + " 2>&1", &out),
      0);
  EXPECT_TRUE(out.starts_with("Usage: inkbinder [options] <input.epub>\n"));
}

TEST(ManPageTest, RendersWithoutWarningsAndMatchesTheProgram) {
  std::string warnings;
  const std::string page = ShellQuote(kSource + "/doc/inkbinder.1");
  // With -z groff prints no page, so the output holds only diagnostics. Warnings alone need not
  // change the exit status, hence the separate check that the text is empty.
  ASSERT_EQ(testing::RunShell("groff -man -Tutf8 -ww -z " + page + " 2>&1",
                              &warnings),
            0);
  EXPECT_EQ(warnings, "");
  std::string text;
  // col -b drops the backspace overstriking used for bold, which would otherwise split the words
  // searched for below. The pipeline's status is that of col, so a failure of man shows in those
  // searches.
  ASSERT_EQ(
      testing::RunShell(
          "MANWIDTH=80 man -l -Tutf8 " + page + " 2>/dev/null | col -b", &text),
      0);
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
        "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    // The line ends on both sides match only a heading alone on its line at the left margin, not
    // the same word in running text.
    EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos)
        << section;
  }
  // The options and statuses the program knows.
  for (const char* word :
       {"--output", "--series", "--help", "--all-pages", "--full-comicinfo",
        "TMPDIR", "66", "73", "ComicInfo.xml"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

// A command line as typed up to the cursor, and the replies expected, joined by spaces. A trailing
// space in words means that a new, empty word is being completed.
struct CompletionCase {
  std::string words;
  std::string want;
};

// Runs the completion on each case's command line in a folder holding
// book.epub and notes.txt.
void ExpectCompletions(const std::vector<CompletionCase>& cases) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/book.epub", "");
  testing::WriteFileOrDie(dir + "/notes.txt", "");
  const std::string script = ShellQuote(kSource + "/completion/inkbinder.bash");
  for (const auto& c : cases) {
    std::string out;
    // Bash splits the words itself, and an empty word is added at the end. It stays only if the
    // line ends in a space: "inkbinder " gives (inkbinder, "") and completes the empty word, while
    // "inkbinder --ou" loses it and completes --ou, both at index 1. The '"'"' runs put single
    // quotes inside the single-quoted script, and _ fills $0 so that the completion file is $1.
    const std::string command =
        "cd " + ShellQuote(dir) + " && bash -c 'source \"$1\"" +
        "; COMP_WORDS=(" + c.words +
        " \"\"); "
        "[[ \"" +
        c.words +
        "\" == *\" \" ]] || unset '\"'\"'COMP_WORDS[-1]'\"'\"'; "
        "COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _inkbinder; "
        "echo \"${COMPREPLY[*]}\"' _ " +
        script;
    ASSERT_EQ(testing::RunShell(command, &out), 0) << command;
    // echo ends its output with a newline even without replies, so an empty want matches a lone
    // newline.
    EXPECT_EQ(out, c.want + "\n") << c.words;
  }
}

TEST(CompletionTest, CompletesOptionsAndEpubFiles) {
  ExpectCompletions({
      {"inkbinder --ou", "--output"},
      {"inkbinder -", "-o --output -s --series -h --help"},
      {"inkbinder ", "book.epub"},
      {"inkbinder b", "book.epub"},
      {"inkbinder book.epub -s ", ""},
  });
}

// Options without a short letter come once two dashes are typed.
TEST(CompletionTest, CompletesLongOnlyOptions) {
  ExpectCompletions({
      {"inkbinder --", "--output --series --help --all-pages --full-comicinfo"},
      {"inkbinder --a", "--all-pages"},
      {"inkbinder --fu", "--full-comicinfo"},
      // They take no value from the next argument.
      {"inkbinder --all-pages ", "book.epub"},
      {"inkbinder book.epub --full-comicinfo ", "book.epub"},
  });
}

TEST(DebianPackageTest, InstallsAndRunsFromAScratchRoot) {
  std::string out;
  ASSERT_EQ(testing::RunShell(
                "cd " + ShellQuote(kBuild) + " && cpack -G DEB 2>&1", &out),
            0)
      << out;
  std::string deb;
  // The glob stands outside the quotes so that the shell expands it. It must match exactly one
  // package, because the result is quoted below as a single path.
  ASSERT_EQ(testing::RunShell(
                "ls " + ShellQuote(kBuild) + "/package/inkbinder_*.deb", &deb),
            0);
  while (!deb.empty() && deb.back() == '\n') deb.pop_back();
  std::string depends;
  ASSERT_EQ(testing::RunShell("dpkg-deb -f " + ShellQuote(deb) + " Depends",
                              &depends),
            0);
  // The packages of the shared libraries the program loads are declared
  // (the C++ runtime is linked in).
  std::string packages;
  // ldd lines with an arrow carry the library's path in the third field. dpkg -S answers
  // "zlib1g:amd64: /path", of which cut keeps zlib1g. The realpath retry covers libraries that
  // dpkg recorded under another path than the one the loader reports.
  ASSERT_EQ(testing::RunShell(
                "for f in $(ldd " + ShellQuote(kBuild + "/inkbinder") +
                    " | awk '/=>/ {print $3}'); do dpkg -S \"$f\" "
                    "2>/dev/null || dpkg -S \"$(realpath \"$f\")\"; done "
                    "| cut -d: -f1 | sort -u",
                &packages),
            0);
  // These two names also keep the loop below from passing on an empty list, as the pipeline's
  // status is only that of sort.
  EXPECT_NE(packages.find("libc6\n"), std::string::npos) << packages;
  EXPECT_NE(packages.find("zlib1g\n"), std::string::npos) << packages;
  // Takes one line at a time: "libc6\nzlib1g\n" gives at 0, end 5, then at 6, end 12, and then no
  // further newline ends the loop.
  for (size_t at = 0, end; (end = packages.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string package = packages.substr(at, end - at);
    EXPECT_NE(depends.find(package), std::string::npos)
        << package << " missing from " << depends;
  }
  const std::string root = testing::MakeTempDir();
  // dpkg -x only unpacks the files: it runs no maintainer scripts and leaves the package database
  // alone.
  ASSERT_EQ(testing::RunShell(
                "dpkg -x " + ShellQuote(deb) + " " + ShellQuote(root) + " 2>&1",
                &out),
            0)
      << out;
  EXPECT_TRUE(IsFile(root + "/usr/share/man/man1/inkbinder.1.gz"));
  EXPECT_TRUE(IsFile(root + "/usr/share/doc/inkbinder/copyright"));
  EXPECT_TRUE(
      IsFile(root + "/usr/share/bash-completion/completions/inkbinder"));
  ASSERT_EQ(testing::RunShell(
                ShellQuote(root + "/usr/bin/inkbinder") + " --help 2>&1", &out),
            0);
  EXPECT_NE(out.find("  -o, --output string"), std::string::npos) << out;

  // Debian's package checker finds nothing a maintainer would have to fix:
  // no error and no warning (informational notes may remain).
  std::string report;
  // The status is kept rather than asserted at once, so the report is searched for tags either
  // way.
  const int status = testing::RunShell(
      "lintian --fail-on error,warning " + ShellQuote(deb) + " 2>&1", &report);
  EXPECT_EQ(status, 0) << report;
  for (const char* tag : {"\nE: ", "\nW: "}) {
    // The newline put in front lets a tag on the report's very first line match too.
    EXPECT_EQ(("\n" + report).find(tag), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace inkbinder
