#pragma once
// The program's command line, read by the conventions users expect of a Unix tool: `--name VALUE`
// and `--name=VALUE`, `--` ending the options, `--help` after any command, `--version`, and a
// single-value option given twice refused rather than silently taking the last. A plain function
// without I/O, so that every form is tested by table; the commands only act on what it found.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace station {

inline constexpr std::string_view kDefaultDataFolder = "/var/lib/dewlark-station";

struct CommandLine {
  enum class Action {
    kRun,         // run `command` with the options and operands below
    kHelp,        // print `text` on standard output, exit 0
    kVersion,     // print `text` on standard output, exit 0
    kUsageError,  // print `text` on standard error, exit 2
  };
  Action action = Action::kUsageError;
  std::string command;
  std::string text;
  // Every option given (or defaulted, as --data is), by name without its dashes; a flag has one
  // empty value per time it was given.
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> operands;

  // The single value of an option that takes one; empty when it was not given.
  std::string One(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// `args` without the program's own name. `version` is what `--version` prints after the name.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view version);

// The whole usage (every command), and one command's with its options described.
std::string Usage();
std::string CommandUsage(std::string_view command);

}  // namespace station
