/*
 * Runs a FlagSet on arguments cut from the input and compares its outcome, error text, positionals
 * and option values with ModelParse, a second parser that shares none of its parsing. The input is
 * split at NUL bytes: the first piece is the program name, the rest are the arguments. The usage
 * text is checked before and after parsing, and the same FlagSet then parses the arguments again
 * to show up state left behind. An empty return means agreement; otherwise the text describes the
 * first difference met.
 */
#include "flags.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/excerpt.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"

namespace inkbinder::testing {
namespace {

using fuzz::HasLineBreak;
using fuzz::Quoted;

using Outcome = FlagSet::Outcome;

// On an error or help, args is emptied but option values set earlier stay, so CheckFlags compares
// values just for kOk.
struct FlagResult {
  Outcome outcome = Outcome::kOk;
  std::string error;  // with a quoted character between it and error_tail
  std::optional<std::string> error_tail;  // when `quoted`
  std::vector<std::string> args;
  std::string output;
  std::string series;
  bool all_pages = false;
  bool full_comicinfo = false;
};

// The option rules the program relies on, written out independently of
// FlagSet. Short-option errors quote a character; the model splits the
// message there and the comparison accepts any quoted character between.
FlagResult ModelParse(const std::vector<std::string>& args) {
  FlagResult r;
  // Returns a copy of r, so "return fail(...)" ends the parse at once. Passing a tail is what
  // marks the error as split around a quoted character.
  const auto fail = [&](std::string message,
                        std::optional<std::string> tail = std::nullopt) {
    r.outcome = Outcome::kError;
    r.error = std::move(message);
    r.error_tail = std::move(tail);
    r.args.clear();
    return r;
  };
  const auto longValue = [&](std::string_view name) -> std::string* {
    if (name == "output") return &r.output;
    if (name == "series") return &r.series;
    return nullptr;
  };
  // Arguments are taken left to right and the first help or error decides: "--help --bad" asks for
  // help, "--bad --help" is an error. The index also moves inside the loop when an option takes
  // the next argument as its value.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A "--" that follows an option lacking its value never gets here, since the option consumes
    // it: "-o", "--", "x" gives output "--" and the positional "x".
    if (a == "--") {
      r.args.insert(r.args.end(), args.begin() + i + 1, args.end());
      break;
    }
    // An empty argument and a lone "-" are positionals; the size test also makes a[1] valid in the
    // branches below.
    if (a.size() < 2 || a[0] != '-') {
      r.args.push_back(a);
    } else if (a[1] == '-') {
      // Never empty, because a bare "--" was handled above, so body[0] is a real character.
      const std::string body = a.substr(2);
      if (body[0] == '-' || body[0] == '=')
        return fail("bad flag syntax: " + a);
      const size_t eq = body.find('=');
      const std::string name = body.substr(0, eq);
      bool* on = name == "all-pages"        ? &r.all_pages
                 : name == "full-comicinfo" ? &r.full_comicinfo
                                            : nullptr;
      // A boolean never takes the next argument: "--all-pages", "false" turns the option on and
      // leaves "false" as a positional. An empty value, as in "--all-pages=", is in neither list
      // and fails.
      if (on != nullptr) {
        // Boolean: bare, or "=" and one of Go's spellings.
        const std::string v =
            eq == std::string::npos ? "1" : body.substr(eq + 1);
        static const std::vector<std::string> kTrue = {"1",    "t",    "T",
                                                       "true", "TRUE", "True"};
        static const std::vector<std::string> kFalse = {
            "0", "f", "F", "false", "FALSE", "False"};
        if (std::find(kTrue.begin(), kTrue.end(), v) != kTrue.end()) {
          *on = true;
        } else if (std::find(kFalse.begin(), kFalse.end(), v) != kFalse.end()) {
          *on = false;
        } else {
          return fail("invalid argument \"" + ExcerptText(v) + "\" for \"--" +
                      name + "\" flag: want true or false");
        }
        continue;
      }
      std::string* value = longValue(name);
      if (value == nullptr) {
        // The name was cut at "=", so "--help=x" asks for help too.
        if (name == "help") {
          r.outcome = Outcome::kHelp;
          r.args.clear();
          return r;
        }
        return fail("unknown flag: --" + name);
      }
      // "--output=" sets an empty value. Without "=" the next argument is taken whatever it looks
      // like, even with a leading dash.
      if (eq != std::string::npos) {
        *value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        *value = args[++i];
      } else {
        return fail("flag needs an argument: --" + name);
      }
    } else if (!a.starts_with("-test.")) {
      // Arguments starting with "-test." match no branch of this chain and so leave no trace in
      // the result.
      std::string* value = a[1] == 'o'   ? &r.output
                           : a[1] == 's' ? &r.series
                                         : nullptr;
      if (value == nullptr) {
        // The first letter alone decides, so "-hx" is help as well.
        if (a[1] == 'h') {
          r.outcome = Outcome::kHelp;
          r.args.clear();
          return r;
        }
        return fail("unknown shorthand flag: ", " in " + a);
      }
      // "-o=x" and "-ox" both give "x". "-o=" has just 3 characters, misses the first test and
      // gives "=".
      if (a.size() > 3 && a[2] == '=') {
        *value = a.substr(3);
      } else if (a.size() > 2) {
        *value = a.substr(2);
      } else if (i + 1 < args.size()) {
        *value = args[++i];
      } else {
        return fail("flag needs an argument: ", " in " + a);
      }
    }
  }
  return r;
}

// `got` matches the model's error: equal, or for a split one the head, one
// character in single quotes (escaped or not), and the tail.
bool ErrorMatches(std::string_view got, const FlagResult& want) {
  if (!want.error_tail) return got == want.error;
  const std::string_view head = want.error;
  const std::string_view tail = *want.error_tail;
  if (!got.starts_with(head) || !got.ends_with(tail)) return false;
  // The 3 stands for two quotes and at least one character between them. It also keeps head and
  // tail from overlapping, which would make the length below wrap around.
  if (got.size() < head.size() + tail.size() + 3) return false;
  const std::string_view quoted =
      got.substr(head.size(), got.size() - head.size() - tail.size());
  return quoted.front() == '\'' && quoted.back() == '\'';
}

std::string OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kHelp:
      return "help";
    case Outcome::kError:
      return "error";
  }
  return "?";
}

std::string ShowArgs(const std::vector<std::string>& args) {
  std::string out = "[";
  for (const std::string& a : args)
    out += (out.size() > 1 ? ", " : "") + Quoted(a);
  return out + "]";
}

}  // namespace

std::string CheckFlags(std::string_view data) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    // The last piece has no NUL after it; substr then cuts the huge count to what is left. Empty
    // input still yields one empty piece, so front() below is valid, and a trailing NUL adds an
    // empty argument.
    const size_t nul = data.find('\0', start);
    pieces.emplace_back(data.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const std::string name = pieces.front();
  const std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  std::string output;
  std::string series;
  bool all_pages = false;
  bool full_comicinfo = false;
  FlagSet flags(name);
  flags.String(&output, "output", 'o', "", "Output CBZ file path");
  flags.String(&series, "series", 's', "",
               "Custom series name in CBZ metadata");
  flags.Bool(&all_pages, "all-pages");
  flags.Bool(&full_comicinfo, "full-comicinfo");
  // The two boolean options are registered without a description and are expected to be absent
  // here.
  const std::string usage = "Usage of " + name +
                            ":\n"
                            "  -o, --output string   Output CBZ file path\n"
                            "  -s, --series string   Custom series name in "
                            "CBZ metadata\n";
  if (flags.Usage() != usage) return "Usage() is " + Quoted(flags.Usage());

  const Outcome outcome = flags.Parse(args);
  const FlagResult want = ModelParse(args);
  const std::string context = " for " + ShowArgs(args);
  if (flags.Usage() != usage) return "Usage() changed after parsing" + context;
  // Past this test both outcomes are equal, so each case below can rely on the fields the model
  // fills for it.
  if (outcome != want.outcome) {
    return "outcome " + OutcomeName(outcome) + ", expected " +
           OutcomeName(want.outcome) + context;
  }
  switch (outcome) {
    case Outcome::kError: {
      if (flags.error().empty()) return "empty error" + context;
      const bool typedBreak =
          std::any_of(args.begin(), args.end(), HasLineBreak);
      // The message quotes what was typed, so only typed line breaks may
      // show up in it.
      if (!typedBreak && HasLineBreak(flags.error())) {
        return "error is not one line: " + Quoted(flags.error()) + context;
      }
      if (!ErrorMatches(flags.error(), want)) {
        // The '?' stands for the character the model leaves open.
        return "error " + Quoted(flags.error()) + ", expected " +
               Quoted(want.error_tail ? want.error + "'?'" + *want.error_tail
                                      : want.error) +
               context;
      }
      break;
    }
    case Outcome::kOk: {
      if (!flags.error().empty()) return "error text on success" + context;
      if (flags.Args() != want.args) {
        return "positionals " + ShowArgs(flags.Args()) + ", expected " +
               ShowArgs(want.args) + context;
      }
      if (all_pages != want.all_pages ||
          full_comicinfo != want.full_comicinfo) {
        return std::string("boolean options ") + (all_pages ? "on" : "off") +
               " and " + (full_comicinfo ? "on" : "off") + ", expected " +
               (want.all_pages ? "on" : "off") + " and " +
               (want.full_comicinfo ? "on" : "off") + context;
      }
      // When an option is repeated the last value wins: "-o", "a", "-ob" must leave "b".
      if (output != want.output || series != want.series) {
        return "values " + Quoted(output) + " and " + Quoted(series) +
               ", expected " + Quoted(want.output) + " and " +
               Quoted(want.series) + context;
      }
      // Test-harness arguments are dropped unless "--" made them positional.
      const bool terminated =
          std::find(args.begin(), args.end(), "--") != args.end();
      // This holds without the model's help. A "--" anywhere turns it off, even one consumed as an
      // option's value, and then the comparison of positionals above decides.
      for (const std::string& a : flags.Args()) {
        if (a.starts_with("-test.") && !terminated) {
          return "positional " + Quoted(a) + " was not dropped" + context;
        }
      }
      break;
    }
    case Outcome::kHelp:
      if (!flags.error().empty()) return "error text on help" + context;
      break;
  }

  // A second parse of the same arguments ends the same way.
  if (flags.Parse(args) != outcome ||
      (outcome == Outcome::kOk && flags.Args() != want.args) ||
      (outcome == Outcome::kError && !ErrorMatches(flags.error(), want))) {
    // Positionals or error text kept from the first run would show here, for example one "a"
    // listed twice. Option values are not compared again.
    return "a second parse differs" + context;
  }
  return "";
}

}  // namespace inkbinder::testing
