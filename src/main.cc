// inkbinder: converts an EPUB whose pages are pictures into a CBZ.
// This file only parses the command line, runs the conversion, prints the
// outcome on standard error and exits with its status (exit_status.h).
#include <signal.h>

#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/path.h"
#include "convert.h"
#include "exit_status.h"
#include "flags.h"
#include "usage.h"

namespace inkbinder {
namespace {

// Sets `status` to the conversion's, once it has ended.
int Run(int argc, char** argv, int& status) {
  // SIGPIPE ignored, a reader that goes away (`2>&1 | head -n1`) changes
  // nothing in the run: the messages it would have read are dropped, and
  // the run ends with the status of its work, the output in agreement.
  signal(SIGPIPE, SIG_IGN);
  // Without even a program name there is nothing to convert: show the usage.
  if (argc < 1 || argv[0] == nullptr) {
    printUsage();
    return kExitOk;
  }

  std::string output;
  std::string series;
  FlagSet flags(argv[0]);
  flags.String(&output, "output", 'o', "", "Output CBZ file path");
  flags.String(&series, "series", 's', "",
               "Custom series name in CBZ metadata");
  // Described in the README and the manual page, not in the usage texts.
  ConvertOptions options;
  flags.Bool(&options.all_pages, "all-pages");
  flags.Bool(&options.full_comicinfo, "full-comicinfo");
  switch (flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
    case FlagSet::Outcome::kOk:
      break;
    case FlagSet::Outcome::kHelp:
      PrintErr(flags.Usage());
      return kExitOk;
    case FlagSet::Outcome::kError:
      PrintErr(flags.Usage());
      PrintErr(flags.error() + "\n");
      return kExitBadCommandLine;
  }

  const std::vector<std::string>& args = flags.Args();
  if (args.empty()) {
    printUsage();
    return kExitOk;
  }
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      printUsage();
      return kExitOk;
    }
  }

  const std::string& input = args[0];
  const std::string base = path::Base(input);
  if (output.empty()) output = DefaultOutputName(input);

  // SIGXFSZ ignored, a write past the file-size limit (ulimit -f) fails
  // with EFBIG and is reported like any other failed write, instead of
  // killing the program with its files half written.
  signal(SIGXFSZ, SIG_IGN);
  PrintErr("Converting " + base + " to cbz...\n");
  options.note = [](const std::string& line) {
    PrintErr(ConsoleLine(line) + "\n");
  };
  if (auto failure = convert(input, output, series, options)) {
    status = failure->code;
    PrintErr(ConsoleLine(failure->error.message) + "\n");
    return failure->code;
  }
  status = kExitOk;
  PrintErr(base + " successfully converted to CBZ.\n");
  PrintErr("Output path: " + output + "\n");
  return kExitOk;
}

}  // namespace
}  // namespace inkbinder

int main(int argc, char** argv) {
  using namespace inkbinder;
  // convert reports memory that runs out in the run; this is for what is
  // left, the command line and the messages, whose texts may not be made:
  // the run ends with the conversion's status, 73 before it.
  int status = kExitCantCreate;
  try {
    return Run(argc, argv, status);
  } catch (const std::bad_alloc&) {
    PrintErr("cannot allocate memory\n");
    return status;
  }
}
