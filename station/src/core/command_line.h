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

// The system a command line is read for: the usage, the defaults and the commands differ (stop
// and start are Windows' only, where no service manager does their work). The build's own is
// the default, so that both tables are tested on any machine.
enum class Platform { kLinux, kWindows };
#ifdef _WIN32
inline constexpr Platform kThisPlatform = Platform::kWindows;
#else
inline constexpr Platform kThisPlatform = Platform::kLinux;
#endif

// --data when it is not given, as the usage shows it. On Windows the folder is the signed-in
// user's, which only the system layer can find (DefaultDataFolder); the command line carries this
// text in its place.
inline constexpr std::string_view kLinuxDataFolder = "/var/lib/dewlark-station";
inline constexpr std::string_view kWindowsDataFolder = "%LOCALAPPDATA%\\Dewlark\\station";
constexpr std::string_view DefaultDataFolderText(Platform platform = kThisPlatform) {
  return platform == Platform::kWindows ? kWindowsDataFolder : kLinuxDataFolder;
}
inline constexpr std::string_view kDefaultDataFolder = DefaultDataFolderText();

// serve's listen address when --listen is not given: every address on Linux, where the station
// is a server of the home network; this PC only on Windows, where Dewlark reports to it locally.
constexpr std::string_view DefaultListenAddress(Platform platform = kThisPlatform) {
  return platform == Platform::kWindows ? "127.0.0.1:80" : "0.0.0.0:80";
}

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
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view version,
                             Platform platform = kThisPlatform);

// The whole usage (every command), and one command's with its options described.
std::string Usage(Platform platform = kThisPlatform);
std::string CommandUsage(std::string_view command, Platform platform = kThisPlatform);

// The words that give `line`'s options and operands again (flags once per time given), for a
// command that runs another with the same options, as start runs serve.
std::vector<std::string> CommandWords(const CommandLine& line);

// One argument quoted for a Windows command line as the C runtime splits it again: in double
// quotes when it holds a space, a tab or a quote or is empty, its quotes and the backslashes
// before them escaped.
std::string QuoteWindowsArgument(std::string_view argument);

}  // namespace station
