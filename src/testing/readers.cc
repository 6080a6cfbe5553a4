#include "testing/readers.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "testing/fs.h"

namespace inkbinder::testing {

std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  int status = pclose(pipe);
  if (output != nullptr) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<std::string> PythonZipNames(const std::string& zip) {
  std::string out;
  const int status = RunShell(
      Python() +
          " -c 'import sys,zipfile\n"
          "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)' " +
          ShellQuote(zip),
      &out);
  std::vector<std::string> names;
  if (status != 0) return names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

std::string PythonZipRead(const std::string& zip, const std::string& name,
                          bool* ok) {
  std::string out;
  const int status = RunShell(Python() +
                                  " -c 'import sys,zipfile\n"
                                  "sys.stdout.buffer.write(zipfile.ZipFile(sys."
                                  "argv[1]).read(sys.argv[2]))"
                                  "' " +
                                  ShellQuote(zip) + " " + ShellQuote(name),
                              &out);
  if (ok != nullptr) *ok = status == 0;
  return status == 0 ? out : "";
}

std::string IndependentReadersVerdict(const std::string& zip) {
  std::string verdict;
  const std::string q = ShellQuote(zip);
  // bsdtar also extracts everything, into a directory removed afterwards.
  char scratch[] = "/tmp/inkbinder-bsdtar-XXXXXX";
  const bool have_scratch = mkdtemp(scratch) != nullptr;
  const struct {
    const char* name;
    std::string command;
  } readers[] = {
      {"python3 zipfile", Python() + " -m zipfile -t " + q + " 2>&1"},
      {"unzip", "unzip -tq " + q + " 2>&1"},
      {"7zz", "7zz t " + q + " 2>&1 >/dev/null"},
      {"bsdtar -t", "bsdtar -tf " + q + " 2>&1 >/dev/null"},
      {"bsdtar -x",
       have_scratch ? "bsdtar -xf " + q + " -C " + ShellQuote(scratch) + " 2>&1"
                    : "false"},
  };
  for (const auto& reader : readers) {
    std::string out;
    if (RunShell(reader.command, &out) != 0) {
      verdict += std::string(reader.name) + " refused it: " + out + "\n";
    }
  }
  if (have_scratch) RunShell("rm -rf " + ShellQuote(scratch));
  return verdict;
}

std::string ComicInfoSchemaVerdict(const std::string& doc) {
  const std::string dir = MakeTempDir();
  const std::string file = dir + "/ComicInfo.xml";
  WriteFileOrDie(file, doc);
  std::vector<std::string> schemas = {"v2.1-draft.xsd"};
  bool v21 = false;
  for (const char* added :
       {"<Translator>", "<Tags>", "<StoryArcNumber>", "<GTIN>"}) {
    v21 = v21 || doc.find(added) != std::string::npos;
  }
  if (!v21) schemas.push_back("v2.0.xsd");
  std::string verdict;
  for (const std::string& schema : schemas) {
    std::string out;
    const std::string path =
        INKBINDER_SOURCE_DIR "/testdata/comicinfo-schema/" + schema;
    if (RunShell("xmllint --noout --schema " + ShellQuote(path) + " " +
                     ShellQuote(file) + " 2>&1",
                 &out) != 0) {
      verdict += schema + ": " + out;
    }
  }
  RunShell("rm -rf " + ShellQuote(dir));
  return verdict;
}

}  // namespace inkbinder::testing
