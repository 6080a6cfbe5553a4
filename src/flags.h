// A command-line option parser for string-valued options with a long and a
// one-letter name: "--name=v", "--name v", "-nv", "-n=v", "-n v", clusters,
// "--" and "-" handling, built-in -h/--help and a generated usage text; and
// for boolean options with a long name only ("--name", "--name=false"). It
// prints nothing and never exits: the caller decides what to do.
#ifndef INKBINDER_FLAGS_H_
#define INKBINDER_FLAGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace inkbinder {

class FlagSet {
 public:
  // `name` is the program name shown in the generated usage text.
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Declares a string option; the parsed value lands in `*value`, which
  // starts as `default_value`. `value` must outlive the FlagSet.
  void String(std::string* value, std::string long_name, char short_name,
              std::string default_value, std::string usage);

  // Declares a boolean option with a long name only; `*value` starts false.
  // "--name" turns it on, "--name=V" sets it from V (true: 1, t, T, true,
  // TRUE, True; false: 0, f, F, false, FALSE, False, any other V being an
  // error); the next argument is never taken as its value. Usage() leaves
  // boolean options out. `value` must outlive the FlagSet.
  void Bool(bool* value, std::string long_name);

  enum class Outcome {
    kOk,     // positional arguments are in Args()
    kHelp,   // -h or --help was given: print Usage(), exit 0
    kError,  // print Usage() then error() and a line feed, exit 2
  };

  // Parses `args` (without the program name).
  Outcome Parse(const std::vector<std::string>& args);

  // The error message of the last kError outcome, without line feed.
  const std::string& error() const { return error_; }

  // Positional arguments in order.
  const std::vector<std::string>& Args() const { return args_; }

  // "Usage of NAME:\n" and one line per option, sorted by long name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string long_name;
    char short_name;
    std::string usage;
    std::string* value;       // null for a boolean option
    bool* boolean = nullptr;  // null for a string option
  };
  const Flag* FindLong(std::string_view name) const;
  const Flag* FindShort(char c) const;

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
  std::string error_;
};

}  // namespace inkbinder

#endif  // INKBINDER_FLAGS_H_
