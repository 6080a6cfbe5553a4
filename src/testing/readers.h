// Test-only: independent ZIP readers (Python's zipfile, Info-ZIP unzip,
// 7-Zip, libarchive's bsdtar) run as separate programs, so archives we write
// are judged by code that is not ours.
#ifndef INKBINDER_TESTING_READERS_H_
#define INKBINDER_TESTING_READERS_H_

#include <string>
#include <vector>

namespace inkbinder::testing {

// Debian's own Python, which starts fast; "python3" from PATH may be a
// version-manager shim that takes a second to start.
std::string Python();

// Runs a shell command, returning its exit status and standard output
// (standard error is left alone).
int RunShell(const std::string& command, std::string* output = nullptr);

// Quotes `s` for a POSIX shell.
std::string ShellQuote(const std::string& s);

// Entry names in central-directory order as Python's zipfile reads them;
// empty when it refuses the archive.
std::vector<std::string> PythonZipNames(const std::string& zip);

// Extracts entry `name` with Python's zipfile (CRC checked); "" with
// *ok = false when it fails.
std::string PythonZipRead(const std::string& zip, const std::string& name,
                          bool* ok = nullptr);

// Empty when `python3 -m zipfile -t`, `unzip -tq`, `7zz t`, `bsdtar -tf`
// and a full `bsdtar -xf` all accept the archive; otherwise which of them
// refused it and what it said.
std::string IndependentReadersVerdict(const std::string& zip);

// Empty when `xmllint --schema` accepts the ComicInfo.xml document `doc`
// against the v2.1 draft schema in testdata/comicinfo-schema/ and, when it
// holds none of the elements v2.1 added, against v2.0 too; otherwise what
// xmllint said.
std::string ComicInfoSchemaVerdict(const std::string& doc);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_READERS_H_
