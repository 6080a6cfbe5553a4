#include "flags.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/excerpt.h"
#include "base/utf8.h"

namespace inkbinder {
namespace {

// Arguments of this shape belong to test harnesses ("-test.v",
// "-test.run=X") and are dropped without a word.
constexpr std::string_view kTestPrefix = "-test.";

// Length of the multi-byte UTF-8 sequence that starts `s`, judged by its
// shape alone: a lead byte utf8::SequenceSize allows followed by enough
// continuation bytes. Unlike utf8::DecodeRune it lets through overlong
// three- and four-byte forms, surrogates and values above U+10FFFF. 0 for
// ASCII and for a sequence of the wrong shape.
size_t MultiByteLengthByShape(std::string_view s) {
  const size_t n = utf8::SequenceSize(static_cast<unsigned char>(s[0]));
  if (n < 2 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// The first character of `s` in single quotes for an error message: 'x',
// with quote, backslash and control characters escaped ('\'', '\t',
// '\x01'). A well-formed UTF-8 character is shown whole; a stray byte is
// shown as '\xNN'.
std::string QuoteFirstChar(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  std::string body;
  switch (c) {
    case '\'':
      body = "\\'";
      break;
    case '\\':
      body = "\\\\";
      break;
    case '\a':
      body = "\\a";
      break;
    case '\b':
      body = "\\b";
      break;
    case '\f':
      body = "\\f";
      break;
    case '\n':
      body = "\\n";
      break;
    case '\r':
      body = "\\r";
      break;
    case '\t':
      body = "\\t";
      break;
    case '\v':
      body = "\\v";
      break;
    default:
      if (c >= 0x20 && c < 0x7F) {
        body = std::string(1, static_cast<char>(c));
      } else if (size_t n = MultiByteLengthByShape(s); n > 0) {
        body = std::string(s.substr(0, n));
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        body = hex;
      }
  }
  return "'" + body + "'";
}

// The value a boolean option's "=V" gives, or nothing for a V it does not
// understand.
std::optional<bool> ParseBool(std::string_view v) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == no) return false;
  }
  return std::nullopt;
}

}  // namespace

void FlagSet::Bool(bool* value, std::string long_name) {
  *value = false;
  flags_.push_back(Flag{std::move(long_name), '\0', "", nullptr, value});
}

void FlagSet::String(std::string* value, std::string long_name, char short_name,
                     std::string default_value, std::string usage) {
  *value = std::move(default_value);
  flags_.push_back(
      Flag{std::move(long_name), short_name, std::move(usage), value});
}

const FlagSet::Flag* FlagSet::FindLong(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.long_name == name) return &flag;
  }
  return nullptr;
}

const FlagSet::Flag* FlagSet::FindShort(char c) const {
  if (c == '\0') return nullptr;
  for (const Flag& flag : flags_) {
    if (flag.boolean == nullptr && flag.short_name == c) return &flag;
  }
  return nullptr;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  error_.clear();
  const auto fail = [&](std::string message) {
    error_ = std::move(message);
    return Outcome::kError;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "", "-" and anything not starting with "-" are positional.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      continue;
    }

    if (arg[1] == '-') {
      // "--" ends the options: the rest is positional, as typed.
      if (arg.size() == 2) {
        args_.insert(args_.end(), args.begin() + i + 1, args.end());
        break;
      }
      const std::string_view body = std::string_view(arg).substr(2);
      if (body[0] == '-' || body[0] == '=') {
        return fail("bad flag syntax: " + arg);
      }
      const size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      const Flag* flag = FindLong(name);
      if (flag == nullptr) {
        if (name == "help") return Outcome::kHelp;
        return fail("unknown flag: --" + std::string(name));
      }
      if (flag->boolean != nullptr) {
        if (eq == std::string_view::npos) {
          *flag->boolean = true;
        } else if (auto on = ParseBool(body.substr(eq + 1))) {
          *flag->boolean = *on;
        } else {
          return fail("invalid argument \"" + ExcerptText(body.substr(eq + 1)) +
                      "\" for \"--" + flag->long_name +
                      "\" flag: want true or false");
        }
      } else if (eq != std::string_view::npos) {
        *flag->value = std::string(body.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        *flag->value = args[++i];
      } else {
        return fail("flag needs an argument: " + arg);
      }
      continue;
    }

    if (arg.starts_with(kTestPrefix)) continue;

    // A cluster of short options. Every option takes a value, so the first
    // declared letter ends the cluster by taking the rest of it (or the next
    // argument); only the built-in "h" can come before it.
    const std::string_view cluster = std::string_view(arg).substr(1);
    const Flag* flag = FindShort(cluster[0]);
    if (flag == nullptr) {
      if (cluster[0] == 'h') return Outcome::kHelp;
      return fail("unknown shorthand flag: " + QuoteFirstChar(cluster) +
                  " in -" + std::string(cluster));
    }
    if (cluster.size() > 2 && cluster[1] == '=') {
      // "-o=x"; a lone "-o=" falls through and takes "=" as its value.
      *flag->value = std::string(cluster.substr(2));
    } else if (cluster.size() > 1) {
      *flag->value = std::string(cluster.substr(1));
    } else if (i + 1 < args.size()) {
      *flag->value = args[++i];
    } else {
      return fail("flag needs an argument: " + QuoteFirstChar(cluster) +
                  " in -" + std::string(cluster));
    }
  }
  return Outcome::kOk;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) {
    if (flag.boolean == nullptr) sorted.push_back(&flag);
  }
  // Equal long names (never declared by the program) keep their order.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) {
    if (a->long_name != b->long_name) return a->long_name < b->long_name;
    return a < b;
  });

  std::vector<std::string> left;
  size_t width = 0;
  for (const Flag* flag : sorted) {
    std::string line = flag->short_name != '\0'
                           ? std::string("  -") + flag->short_name + ", --"
                           : std::string("      --");
    line += flag->long_name + " string";
    width = std::max(width, line.size());
    left.push_back(std::move(line));
  }

  std::string out = "Usage of " + name_ + ":\n";
  for (size_t i = 0; i < sorted.size(); ++i) {
    out += left[i];
    out.append(width - left[i].size() + 3, ' ');
    out += sorted[i]->usage + "\n";
  }
  return out;
}

}  // namespace inkbinder
