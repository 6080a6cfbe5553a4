/*
 * Builds the command-line help text and derives a default output file name from an input path. The
 * help path runs from the name lookup through the text builder to the error printer, while the
 * output name is computed independently; no mutable state is shared.
 */
#include "usage.h"

#include <unistd.h>

#include "base/console.h"
#include "base/path.h"

namespace inkbinder {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
// The kernel appends this to the link target once the file was removed.
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr const char* kFallbackName = "inkbinder";

}  // namespace

std::string ProgramName() {
  std::string target(256, '\0');
  for (;;) {
    // readlink adds no terminating NUL and cuts long targets silently, so the returned count is
    // the only sign of length.
    ssize_t n = ::readlink(kSelfExe, target.data(), target.size());
    if (n <= 0) return kFallbackName;
    // A result that fills the buffer may have been cut short: grow and retry.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    // A count of 256 in a 256-byte buffer is ambiguous, so the next try uses 512.
    target.resize(target.size() * 2);
  }
  if (target.ends_with(kDeletedSuffix)) {
    target.resize(target.size() - kDeletedSuffix.size());
  }
  if (target.empty()) return kFallbackName;
  return path::Base(target);
}

std::string ProgramUsage(std::string_view prog) {
  // Copied because operator+ does not join a string_view to a string before C++26.
  const std::string p(prog);
  return "Usage: " + p +
         " [options] <input.epub>\n"
         "\n"
         "Convert EPUB file to CBZ format\n"
         "\n"
         "Arguments:\n"
         "  input.epub\t\t\tPath to the input EPUB file\n"
         "\n"
         "Options:\n"
         "  -o, --output <file>\t\tOutput CBZ file path\n"
         "  -s, --series <name>\t\tCustom series name in CBZ metadata\n"
         "  -h, --help\t\t\tShow this help message\n"
         "\n"
         "Examples:\n"
         "  " +
         p +
         " book.epub -o converted_book.cbz -s Book\n"
         "  " +
         p +
         " book.epub --series Book\n"
         "  " +
         p + " book.epub --output converted.cbz\n";
}

void printUsage() { PrintErr(ProgramUsage(ProgramName())); }

std::string DefaultOutputName(std::string_view input) {
  std::string base = path::Base(input);
  // Trims by length only, so Ext must return a suffix of base.
  base.resize(base.size() - path::Ext(base).size());
  return base + ".cbz";
}

}  // namespace inkbinder
