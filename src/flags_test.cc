/*
 * Runs command lines through FlagSet and checks the outcome, the stored values, the positional
 * arguments and the exact wording of errors and usage text. The acceptance, help and error tables
 * go row by row through ParseLikeMain(), which builds a new FlagSet each time, so no state passes
 * from one row to the next. The remaining tests build their own FlagSet, to look at what declaring
 * an option writes, what a second Parse() resets and how Usage() lays out its lines. In each of
 * them options are declared before Parse() or Usage() is called, since both look only at what has
 * been declared so far.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkbinder {
namespace {

using Outcome = FlagSet::Outcome;
using Args = std::vector<std::string>;

// The program's own option set: two string options, no default, and two
// boolean options.
struct Parsed {
  Outcome outcome;
  std::string output;
  std::string series;
  // Bool() stores false here at declaration, so a true seen after parsing can only come from the
  // arguments.
  bool all_pages = false;
  bool full_comicinfo = false;
  // After kHelp or kError this holds just the positionals met before parsing stopped.
  Args args;
  // Empty unless the outcome is kError: Parse() clears the message on entry and sets it only on
  // its way out with a failure.
  std::string error;
};

// Declares the options on a local FlagSet that keeps pointers into `p`. Those pointers are written
// through only during declaration and Parse(), so `p` can be returned once the FlagSet has done
// its work.
Parsed ParseLikeMain(const Args& argv) {
  Parsed p;
  FlagSet flags("prog");
  flags.String(&p.output, "output", 'o', "", "Output CBZ file path");
  flags.String(&p.series, "series", 's', "",
               "Custom series name in CBZ metadata");
  flags.Bool(&p.all_pages, "all-pages");
  flags.Bool(&p.full_comicinfo, "full-comicinfo");
  p.outcome = flags.Parse(argv);
  // Args() and error() return references into `flags`, which dies when this function returns, so
  // both are copied into the result.
  p.args = flags.Args();
  p.error = flags.error();
  return p;
}

// Labels a failed row with its arguments. The brackets keep empty and padded arguments visible:
// {"-o", "", "in"} gives "args: [-o] [] [in]".
std::string Describe(const Args& argv) {
  std::string s = "args:";
  for (const std::string& a : argv) s += " [" + a + "]";
  return s;
}

// Two rows reach the same value by different branches. "-o=" leaves the cluster "o=", two
// characters and too short for the "=" form, so everything after the letter is the value: "=".
// "-o==" leaves "o==", where the first "=" is a separator and the second is the value. Likewise
// "-test.v" is dropped only when the loop reaches it as an argument of its own; after "-o" it has
// already been consumed as a value.
TEST(FlagSetTest, AcceptedForms) {
  const struct {
    Args argv;
    std::string output;
    std::string series;
    Args args;
  } cases[] = {
      {{}, "", "", {}},
      {{"book.epub"}, "", "", {"book.epub"}},
      // Every form of giving a value.
      {{"--output=x.cbz", "in"}, "x.cbz", "", {"in"}},
      {{"--output", "x.cbz", "in"}, "x.cbz", "", {"in"}},
      {{"-ox.cbz", "in"}, "x.cbz", "", {"in"}},
      {{"-o=x.cbz", "in"}, "x.cbz", "", {"in"}},
      {{"-o", "x.cbz", "in"}, "x.cbz", "", {"in"}},
      {{"--series=A=B"}, "", "A=B", {}},
      {{"-s=a=b"}, "", "a=b", {}},
      {{"-sa=b"}, "", "a=b", {}},
      // A value from the next argument is taken whatever it looks like.
      {{"-o", "-s"}, "-s", "", {}},
      {{"--output", "--series"}, "--series", "", {}},
      {{"-o", "--"}, "--", "", {}},
      {{"-o", "-h"}, "-h", "", {}},
      {{"--series", "-"}, "", "-", {}},
      {{"-o", "-test.v"}, "-test.v", "", {}},
      // The rest of a cluster is the value, "h" included.
      {{"-sh"}, "", "h", {}},
      {{"-os"}, "s", "", {}},
      {{"-o-x"}, "-x", "", {}},
      // "-o=" needs a character after "=" to be the "=" form.
      {{"-o="}, "=", "", {}},
      {{"-o=="}, "=", "", {}},
      // Explicitly empty values.
      {{"--output=", "in"}, "", "", {"in"}},
      {{"-o", "", "in"}, "", "", {"in"}},
      {{"--output", ""}, "", "", {}},
      // Options and positionals in any order; later occurrences win.
      {{"in", "--output", "x.cbz", "-s", "S"}, "x.cbz", "S", {"in"}},
      {{"a", "-s", "one", "b", "--series=two", "c"},
       "",
       "two",
       {"a", "b", "c"}},
      {{"-o", "x", "-o=y", "--output", "z"}, "z", "", {}},
      {{"--output=x", "--output="}, "", "", {}},
      // "--" ends option parsing; everything after it is positional.
      {{"--"}, "", "", {}},
      {{"--", "-o", "x", "--help", "-h", "--", "-test.v"},
       "",
       "",
       {"-o", "x", "--help", "-h", "--", "-test.v"}},
      {{"a", "-s", "S", "--", "b"}, "", "S", {"a", "b"}},
      // Lone "-" and empty arguments are positional.
      {{"-"}, "", "", {"-"}},
      {{"", "-", "x"}, "", "", {"", "-", "x"}},
      // Test-harness arguments vanish.
      {{"-test.v", "in"}, "", "", {"in"}},
      {{"in", "-test.run=Foo", "-test.", "-o", "x"}, "x", "", {"in"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The parser's message
  // is added to the outcome check because it tells why a row was refused.
  for (const auto& c : cases) {
    const Parsed p = ParseLikeMain(c.argv);
    EXPECT_EQ(p.outcome, Outcome::kOk) << Describe(c.argv) << " " << p.error;
    EXPECT_EQ(p.output, c.output) << Describe(c.argv);
    EXPECT_EQ(p.series, c.series) << Describe(c.argv);
    EXPECT_EQ(p.args, c.args) << Describe(c.argv);
    EXPECT_EQ(p.error, "") << Describe(c.argv);
  }
}

// A bare boolean option never moves the argument index on, which is why {"--all-pages", "false"}
// turns the option on and still yields "false" as a positional. Only text after "=" in the same
// argument can turn it off.
TEST(FlagSetTest, BooleanOptions) {
  const struct {
    Args argv;
    bool all_pages;
    bool full_comicinfo;
    Args args;
  } cases[] = {
      {{"in"}, false, false, {"in"}},
      {{"--all-pages", "in"}, true, false, {"in"}},
      {{"in", "--full-comicinfo"}, false, true, {"in"}},
      {{"--full-comicinfo", "--all-pages", "in"}, true, true, {"in"}},
      // The next argument is never the value: "false" stays positional.
      {{"--all-pages", "false"}, true, false, {"false"}},
      {{"--all-pages", "--full-comicinfo"}, true, true, {}},
      // Every spelling "=V" understands.
      {{"--all-pages=true"}, true, false, {}},
      {{"--all-pages=True"}, true, false, {}},
      {{"--all-pages=TRUE"}, true, false, {}},
      {{"--all-pages=t"}, true, false, {}},
      {{"--all-pages=T"}, true, false, {}},
      {{"--all-pages=1"}, true, false, {}},
      {{"--all-pages=false"}, false, false, {}},
      {{"--all-pages=False"}, false, false, {}},
      {{"--all-pages=FALSE"}, false, false, {}},
      {{"--all-pages=f"}, false, false, {}},
      {{"--all-pages=F"}, false, false, {}},
      {{"--full-comicinfo=0"}, false, false, {}},
      // Later occurrences win.
      {{"--all-pages", "--all-pages=false"}, false, false, {}},
      {{"--full-comicinfo=false", "--full-comicinfo"}, false, true, {}},
      // With the string options, in any order.
      {{"-o", "x", "--all-pages", "-s", "S", "in"}, true, false, {"in"}},
      // A string option takes the next argument whatever it looks like.
      {{"-o", "--all-pages", "in"}, false, false, {"in"}},
      {{"--", "--all-pages"}, false, false, {"--all-pages"}},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseLikeMain(c.argv);
    EXPECT_EQ(p.outcome, Outcome::kOk) << Describe(c.argv) << " " << p.error;
    EXPECT_EQ(p.all_pages, c.all_pages) << Describe(c.argv);
    EXPECT_EQ(p.full_comicinfo, c.full_comicinfo) << Describe(c.argv);
    EXPECT_EQ(p.args, c.args) << Describe(c.argv);
  }
}

// A boolean option is found by its complete, case-sensitive long name alone: "--all" matches
// nothing, and "-a" fails because the letter lookup passes over boolean options. An empty value
// after "=" is an error here, whereas a string option accepts it.
TEST(FlagSetTest, BooleanOptionErrors) {
  // Longer than the 4096 bytes the error message quotes, so the expected text holds the first
  // 4096, an ellipsis and the full length of 5000.
  const std::string long_value(5000, 'y');
  const struct {
    Args argv;
    std::string error;
  } cases[] = {
      {{"--all-pages=yes"},
       "invalid argument \"yes\" for \"--all-pages\" flag: want true or "
       "false"},
      {{"--all-pages="},
       "invalid argument \"\" for \"--all-pages\" flag: want true or false"},
      {{"in", "--full-comicinfo=on"},
       "invalid argument \"on\" for \"--full-comicinfo\" flag: want true or "
       "false"},
      {{"--all-pages= true"},
       "invalid argument \" true\" for \"--all-pages\" flag: want true or "
       "false"},
      // A padded value is cut like any quoted text.
      {{"--all-pages=" + long_value},
       "invalid argument \"" + long_value.substr(0, 4096) +
           "\u2026 (5000 bytes)\" for \"--all-pages\" flag: want true or "
           "false"},
      // Long names only: no letter, no prefix, no other case.
      {{"-a"}, "unknown shorthand flag: 'a' in -a"},
      {{"--all"}, "unknown flag: --all"},
      {{"--All-Pages"}, "unknown flag: --All-Pages"},
      {{"--no-all-pages"}, "unknown flag: --no-all-pages"},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseLikeMain(c.argv);
    EXPECT_EQ(p.outcome, Outcome::kError) << Describe(c.argv);
    EXPECT_EQ(p.error, c.error) << Describe(c.argv);
  }
}

TEST(FlagSetTest, BooleanOptionsStayOutOfUsage) {
  std::string output;
  // Starts true so that the check below proves the declaration itself writes false, with no
  // Parse() call.
  bool on = true;
  FlagSet flags("prog");
  flags.String(&output, "output", 'o', "", "Output CBZ file path");
  flags.Bool(&on, "all-pages");
  EXPECT_FALSE(on);
  EXPECT_EQ(flags.Usage(),
            "Usage of prog:\n"
            "  -o, --output string   Output CBZ file path\n");
}

// Parsing stops at the first help request, so what follows is not examined: the last row ends in
// an "-o" without a value and still counts as help. "--help=anything" qualifies because the name
// is cut at "=" before it is compared, and the text after it is ignored.
TEST(FlagSetTest, Help) {
  const Args cases[] = {
      {"-h"},
      {"--help"},
      {"--help="},
      {"--help=anything"},
      {"in", "-h"},
      {"-hs"},        // "h" read first as an option
      {"-hunknown"},  // the rest of the cluster is never looked at
      {"-h", "--bogus"},
      {"-o", "x", "--help", "-o"},
  };
  for (const Args& argv : cases) {
    EXPECT_EQ(ParseLikeMain(argv).outcome, Outcome::kHelp) << Describe(argv);
  }
}

// The messages differ in how much they echo. An unknown long option is named only up to its "=",
// so "--bogus=1" reports "--bogus", while bad syntax repeats the argument in full. A short option
// shows its first character quoted and then the raw cluster. "-test" lacks the final dot of the
// dropped prefix, so its "t" is looked up as a letter. In "-\xe6\x97" the lead byte calls for
// three bytes and two are there, so it is shown as a stray byte.
TEST(FlagSetTest, Errors) {
  const struct {
    Args argv;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1", "in"}, "unknown flag: --bogus"},
      {{"--Output=x"}, "unknown flag: --Output"},
      {{"--test.v"}, "unknown flag: --test.v"},
      {{"--out", "x"}, "unknown flag: --out"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-xo", "a"}, "unknown shorthand flag: 'x' in -xo"},
      {{"-=x"}, "unknown shorthand flag: '=' in -=x"},
      {{"-H"}, "unknown shorthand flag: 'H' in -H"},
      {{"-test"}, "unknown shorthand flag: 't' in -test"},
      {{"-'"}, "unknown shorthand flag: '\\'' in -'"},
      {{"-\\"}, "unknown shorthand flag: '\\\\' in -\\"},
      {{"-\tx"}, "unknown shorthand flag: '\\t' in -\tx"},
      {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"-\xc3\xa9t\xc3\xa9"},
       "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9t\xc3\xa9"},
      {{"-\xff"}, "unknown shorthand flag: '\\xff' in -\xff"},
      // A character is shown whole by its shape alone: an encoded
      // surrogate or an overlong form still comes out as its bytes, a
      // sequence cut short as its lead byte.
      {{"-\xed\xa0\x80"},
       "unknown shorthand flag: '\xed\xa0\x80' in -\xed\xa0\x80"},
      {{"-\xe0\x80\x80"},
       "unknown shorthand flag: '\xe0\x80\x80' in -\xe0\x80\x80"},
      {{"-\xf4\x90\x80\x80"},
       "unknown shorthand flag: '\xf4\x90\x80\x80' in -\xf4\x90\x80\x80"},
      {{"-\xe6\x97"}, "unknown shorthand flag: '\\xe6' in -\xe6\x97"},
      {{"-\xc1\xbf"}, "unknown shorthand flag: '\\xc1' in -\xc1\xbf"},
      {{"-\x7f"}, "unknown shorthand flag: '\\x7f' in -\x7f"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"in", "-s", "S", "--series"}, "flag needs an argument: --series"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"in", "-s"}, "flag needs an argument: 's' in -s"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--="}, "bad flag syntax: --="},
      // The first problem met ends parsing, even before a help request.
      {{"--bogus", "-h"}, "unknown flag: --bogus"},
      {{"-x", "--output"}, "unknown shorthand flag: 'x' in -x"},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseLikeMain(c.argv);
    EXPECT_EQ(p.outcome, Outcome::kError) << Describe(c.argv);
    EXPECT_EQ(p.error, c.error) << Describe(c.argv);
  }
}

TEST(FlagSetTest, DefaultsStayWhenNotGiven) {
  // Both targets start with leftover text to show that String() overwrites them, with an empty
  // default too.
  std::string output = "stale";
  std::string series = "stale";
  FlagSet flags("prog");
  flags.String(&output, "output", 'o', "out.cbz", "Output");
  flags.String(&series, "series", 's', "", "Series");
  EXPECT_EQ(output, "out.cbz");
  EXPECT_EQ(series, "");
  // ASSERT, since the values checked next mean nothing if parsing failed. Parse() writes only to
  // options it meets, which leaves `output` at its default.
  ASSERT_EQ(flags.Parse({"-s", "S", "in"}), Outcome::kOk);
  EXPECT_EQ(output, "out.cbz");
  EXPECT_EQ(series, "S");
}

// Parse() empties the positionals and the message on entry. Without that, the last call would
// return "a", "b", "c" and the first call's error would outlive the successful ones. The option
// targets are not reset between calls.
TEST(FlagSetTest, ParseAgainStartsFresh) {
  std::string output;
  FlagSet flags("prog");
  flags.String(&output, "output", 'o', "", "Output");
  ASSERT_EQ(flags.Parse({"--bogus"}), Outcome::kError);
  ASSERT_EQ(flags.Parse({"a", "b"}), Outcome::kOk);
  EXPECT_EQ(flags.error(), "");
  ASSERT_EQ(flags.Parse({"c"}), Outcome::kOk);
  EXPECT_EQ(flags.Args(), Args{"c"});
}

// Declared options are looked up before the built-in help is considered, so a program that
// declares "h" or "help" takes that spelling over and Parse() treats it like any other option that
// needs a value.
TEST(FlagSetTest, DeclaredHelpLettersAreOrdinaryOptions) {
  std::string host, help;
  FlagSet flags("prog");
  flags.String(&host, "host", 'h', "", "Host");
  flags.String(&help, "help", 'x', "", "Help topic");
  ASSERT_EQ(flags.Parse({"-h", "example.org", "--help=topic"}), Outcome::kOk);
  EXPECT_EQ(host, "example.org");
  EXPECT_EQ(help, "topic");
}

TEST(FlagSetTest, UsageOfProgramOptions) {
  std::string output, series;
  // The name is printed as given, directories included.
  FlagSet flags("/usr/bin/prog");
  // Declared out of order: the usage lists them by long name.
  flags.String(&series, "series", 's', "",
               "Custom series name in CBZ metadata");
  flags.String(&output, "output", 'o', "", "Output CBZ file path");
  EXPECT_EQ(flags.Usage(),
            "Usage of /usr/bin/prog:\n"
            "  -o, --output string   Output CBZ file path\n"
            "  -s, --series string   Custom series name in CBZ metadata\n");
}

// The text column starts three spaces after the longest left part. "  -v, --verbose-name string"
// is 27 characters wide, so "  -i, --in string", at 17, is followed by 27 - 17 + 3 = 13 spaces.
TEST(FlagSetTest, UsagePadsToTheLongestOption) {
  std::string a, b, c;
  FlagSet flags("");
  // The default "x" does not appear in the usage text.
  flags.String(&a, "verbose-name", 'v', "x", "Long one");
  flags.String(&b, "in", 'i', "", "Short one");
  // A '\0' letter means the option has none: blanks take the place of "  -i, " so that the long
  // names stay aligned.
  flags.String(&c, "noletter", '\0', "", "No short name");
  EXPECT_EQ(flags.Usage(),
            "Usage of :\n"
            "  -i, --in string             Short one\n"
            "      --noletter string       No short name\n"
            "  -v, --verbose-name string   Long one\n");
}

}  // namespace
}  // namespace inkbinder
