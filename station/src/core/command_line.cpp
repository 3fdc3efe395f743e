#include "core/command_line.h"

#include <algorithm>
#include <array>

namespace station {

namespace {

enum class Kind { kFlag, kSingle, kRepeated };

struct OptionSpec {
  std::string_view name;
  Kind kind;
  std::string_view value;  // what the usage calls its value
  std::string_view help;
};

struct CommandSpec {
  std::string_view name;
  std::string_view operands;  // as the usage shows them
  std::size_t minOperands, maxOperands;
  std::string_view summary;
  std::vector<OptionSpec> options;
  // Every word after the command is an operand, read by the command itself (its words are a small
  // language of their own: `alert add ... --webhook URL --plain`); only --help is taken here.
  bool ownWords = false;
  // Only in the Windows build's table (and usage).
  bool windowsOnly = false;
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

// The one table of commands: the parser, the usage and each command's help all read it. The
// help texts that hold a default are made here, once per table.
struct PlatformTexts {
  std::string dataHelp, listenHelp;
  explicit PlatformTexts(Platform platform)
      : dataHelp("the data folder, which holds station.db (default " + std::string(DefaultDataFolderText(platform)) +
                 ")"),
        listenHelp("where to listen, repeatable (default " + std::string(DefaultListenAddress(platform)) + ")") {}
};

std::vector<CommandSpec> AllCommands(const PlatformTexts& texts) {
  const OptionSpec kDataOption{"data", Kind::kSingle, "DIR", texts.dataHelp};
  std::vector<OptionSpec> serveOptions{
      kDataOption,
      {"listen", Kind::kRepeated, "ADDR:PORT", texts.listenHelp},
      {"allow", Kind::kRepeated, "CIDR",
       "a network that may report and read, repeatable, beside loopback and the private ranges"},
      {"allow-report", Kind::kRepeated, "CIDR", "a network that may report only, repeatable"},
      {"allow-read", Kind::kRepeated, "CIDR", "a network that may read the page and the API only, repeatable"},
      {"trusted-proxy", Kind::kRepeated, "ADDR", "a reverse proxy whose X-Forwarded-For names the client, repeatable"},
      {"tokens-only", Kind::kFlag, "", "store reports only for stations made by add"},
      {"smtp", Kind::kSingle, "HOST:PORT", "the mail relay for alert mails (STARTTLS when offered)"},
      {"smtp-credentials", Kind::kSingle, "FILE", "the relay's user and password, a line each, owner-only"},
      {"mail-from", Kind::kSingle, "ADDR", "the sender address of alert mails"},
      {"public-url", Kind::kSingle, "URL", "the station's address for people: alerts link to its pages"},
      {"ca-file", Kind::kSingle, "FILE",
       "the certificates HTTPS webhooks and mail relays are checked against"
       " (default the system's)"}};
  return {
      {"serve", "", 0, 0, "receive reports and serve their history, creating the database when missing", serveOptions},
      {"start", "", 0, 0,
       "start serve in the background, without a window, once its address is free; wait until it listens", serveOptions,
       false, true},
      {"stop",
       "",
       0,
       0,
       "stop the station serving the data folder, and wait until it has ended",
       {kDataOption},
       false,
       true},
      {"add", "NAME", 1, 1, "make a station and print its report path (/r/TOKEN) for Dewlark's address", {kDataOption}},
      {"list", "", 0, 0, "list the stations: path, name, readings, last reading", {kDataOption}},
      {"rename", "KEY NAME", 2, 2, "give the station with report path KEY a new name", {kDataOption}},
      {"import",
       "FILE...",
       1,
       kAny,
       "add the readings of Dewlark's log files to a station",
       {kDataOption,
        {"station", Kind::kSingle, "KEY", "the station's report path, as list shows it (required)"},
        {"timezone", Kind::kSingle, "ZONE",
         "the zone the files were written in, such as Europe/Berlin (default the machine's)"}}},
      {"alert",
       "add STATION WHAT TARGET... | list | remove ID | test ID",
       1,
       kAny,
       "manage alert rules: add one (temperature above 30, silent), list, remove or test one",
       {kDataOption,
        {"for", Kind::kSingle, "DURATION", "add: how long the crossing or the silence lasts (10m, 1h30m)"},
        {"clear", Kind::kSingle, "VALUE", "add: the value at which a firing rule resolves"},
        {"webhook", Kind::kRepeated, "URL", "add: POST to this http:// or https:// URL"},
        {"plain", Kind::kFlag, "", "add: after --webhook URL, the message as plain text (ntfy)"},
        {"mail", Kind::kRepeated, "ADDR", "add: mail this address"},
        {"name", Kind::kSingle, "NAME", "add: the rule's name for receivers"},
        {"smtp", Kind::kSingle, "HOST:PORT", "test: the mail relay, as serve takes it"},
        {"smtp-credentials", Kind::kSingle, "FILE", "test: the relay's credentials"},
        {"mail-from", Kind::kSingle, "ADDR", "test: the sender address"},
        {"public-url", Kind::kSingle, "URL", "test: the station's address for people"},
        {"ca-file", Kind::kSingle, "FILE", "test: the certificates to trust, as serve takes them"}},
       true},
      {"backup", "FILE", 1, 1, "write a consistent copy of the database to FILE, safe while serve runs", {kDataOption}},
  };
}

// The commands of one platform's build.
std::vector<CommandSpec> Commands(const PlatformTexts& texts, Platform platform) {
  std::vector<CommandSpec> commands = AllCommands(texts);
  if (platform != Platform::kWindows) {
    std::erase_if(commands, [](const CommandSpec& c) { return c.windowsOnly; });
  }
  return commands;
}

// "dewlark-station NAME [--option VALUE]... OPERANDS", wrapped before 80 columns with the
// continuation lines indented, as a terminal shows it.
std::string Synopsis(const CommandSpec& c, std::size_t indent) {
  std::vector<std::string> words;
  for (const OptionSpec& o : c.options) {
    std::string form = "--" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    bool required = o.name == "station";
    words.push_back(required ? form : "[" + form + "]" + (o.kind == Kind::kRepeated ? "..." : ""));
  }
  if (!c.operands.empty()) words.emplace_back(c.operands);
  std::string text = "dewlark-station " + std::string(c.name);
  std::size_t column = indent + text.size();
  for (const std::string& word : words) {
    if (column + 1 + word.size() > 79) {
      text += "\n" + std::string(indent + 6, ' ');
      column = indent + 6;
    } else {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
  }
  return text;
}

const CommandSpec* FindCommand(const std::vector<CommandSpec>& commands, std::string_view name) {
  auto found = std::find_if(commands.begin(), commands.end(), [&](const CommandSpec& c) { return c.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

CommandLine Refuse(const std::string& message, std::string_view usage) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.text = "dewlark-station: " + message + "\n" + std::string(usage);
  return line;
}

std::string UsageOf(const std::vector<CommandSpec>& commands, Platform platform) {
  std::string text = "usage:\n";
  for (const CommandSpec& c : commands) text += "  " + Synopsis(c, 2) + "\n";
  text +=
      "  dewlark-station --version\n"
      "  dewlark-station [COMMAND] --help\n"
      "exit status: 0 done, 1 failed, 2 a usage error, 3 a database newer than this program";
  text += platform == Platform::kWindows ? ",\n  4 the address start would listen on is taken\n" : "\n";
  return text;
}

}  // namespace

std::string CommandLine::One(std::string_view name) const {
  auto found = options.find(name);
  return found == options.end() || found->second.empty() ? std::string() : found->second.front();
}

std::vector<std::string> CommandLine::All(std::string_view name) const {
  auto found = options.find(name);
  return found == options.end() ? std::vector<std::string>() : found->second;
}

bool CommandLine::Has(std::string_view name) const {
  return options.find(name) != options.end();
}

std::string Usage(Platform platform) {
  PlatformTexts texts(platform);
  return UsageOf(Commands(texts, platform), platform);
}

std::string CommandUsage(std::string_view command, Platform platform) {
  PlatformTexts texts(platform);
  std::vector<CommandSpec> commands = Commands(texts, platform);
  const CommandSpec* c = FindCommand(commands, command);
  if (c == nullptr) return UsageOf(commands, platform);
  std::string text = "usage: " + Synopsis(*c, 7) + "\n  " + std::string(c->summary) + "\n\noptions:\n";
  auto describe = [&text](const std::string& form, std::string_view help) {
    // The description in a column of its own, wrapped before 80 columns.
    constexpr std::size_t kColumn = 24;
    text += "  " + form + std::string(form.size() + 2 < kColumn ? kColumn - 2 - form.size() : 1, ' ');
    std::size_t column = kColumn;
    while (!help.empty()) {
      std::size_t end = std::min(help.find(' '), help.size());
      if (column > kColumn && column + 1 + end > 79) {
        text += "\n" + std::string(kColumn, ' ');
        column = kColumn;
      } else if (column > kColumn) {
        text += ' ';
        ++column;
      }
      text += help.substr(0, end);
      column += end;
      help.remove_prefix(std::min(end + 1, help.size()));
    }
    text += '\n';
  };
  for (const OptionSpec& o : c->options) {
    describe("--" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value)), o.help);
  }
  describe("--help", "this text");
  return text;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view version, Platform platform) {
  PlatformTexts texts(platform);
  std::vector<CommandSpec> commands = Commands(texts, platform);
  std::string usage = UsageOf(commands, platform);
  if (args.empty()) return Refuse("name a command", usage);
  const std::string& first = args.front();
  if (first == "--help" || first == "-h" || first == "help") {
    CommandLine line;
    line.action = CommandLine::Action::kHelp;
    if (first == "help" && args.size() > 1) {
      if (FindCommand(commands, args[1]) == nullptr) return Refuse("unknown command " + args[1], usage);
      line.text = CommandUsage(args[1], platform);
    } else {
      line.text = usage;
    }
    return line;
  }
  if (first == "--version") {
    CommandLine line;
    line.action = CommandLine::Action::kVersion;
    line.text = "dewlark-station " + std::string(version) + "\n";
    return line;
  }
  const CommandSpec* spec = FindCommand(commands, first);
  if (spec == nullptr) {
    return Refuse(first.rfind('-', 0) == 0 ? "name a command before its options" : "unknown command " + first, usage);
  }
  std::string commandUsage = "usage: " + Synopsis(*spec, 7) + "\n";
  CommandLine line;
  line.action = CommandLine::Action::kRun;
  line.command = first;
  if (spec->ownWords) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        CommandLine help;
        help.action = CommandLine::Action::kHelp;
        help.command = first;
        help.text = CommandUsage(first, platform);
        return help;
      }
    }
    line.operands.assign(args.begin() + 1, args.end());
    if (line.operands.empty()) return Refuse(first + " takes " + std::string(spec->operands), commandUsage);
    return line;
  }
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg.front() != '-') {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      CommandLine help;
      help.action = CommandLine::Action::kHelp;
      help.command = first;
      help.text = CommandUsage(first, platform);
      return help;
    }
    if (arg.rfind("--", 0) != 0) return Refuse("unknown option " + arg, commandUsage);
    std::size_t equals = arg.find('=');
    std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    auto option =
        std::find_if(spec->options.begin(), spec->options.end(), [&](const OptionSpec& o) { return o.name == name; });
    if (option == spec->options.end()) {
      return Refuse("unknown option --" + name + " for " + first, commandUsage);
    }
    std::vector<std::string>& values = line.options[name];
    if (option->kind == Kind::kFlag) {
      if (equals != std::string::npos) return Refuse("--" + name + " takes no value", commandUsage);
      values.emplace_back();
      continue;
    }
    if (option->kind == Kind::kSingle && !values.empty()) {
      return Refuse("--" + name + " given twice", commandUsage);
    }
    if (equals != std::string::npos) {
      values.push_back(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      values.push_back(args[++i]);
    } else {
      return Refuse("--" + name + " needs a value", commandUsage);
    }
    if (values.back().empty()) return Refuse("--" + name + " needs a value", commandUsage);
  }
  for (const OptionSpec& o : spec->options) {
    if (o.name == "station" && !line.Has("station")) return Refuse(first + " needs --station KEY", commandUsage);
  }
  if (line.operands.size() < spec->minOperands || line.operands.size() > spec->maxOperands) {
    std::string wanted = spec->operands.empty() ? std::string("no operands") : std::string(spec->operands);
    return Refuse(first + " takes " + wanted, commandUsage);
  }
  if (!line.Has("data")) line.options["data"].emplace_back(DefaultDataFolderText(platform));
  return line;
}

std::vector<std::string> CommandWords(const CommandLine& line) {
  std::vector<std::string> words;
  for (const auto& [name, values] : line.options) {
    for (const std::string& value : values) {
      words.push_back("--" + name);
      // A flag's value is empty, and no option that takes a value is given an empty one.
      if (!value.empty()) words.push_back(value);
    }
  }
  if (!line.operands.empty()) words.emplace_back("--");
  words.insert(words.end(), line.operands.begin(), line.operands.end());
  return words;
}

std::string QuoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  // Backslashes are plain except before a quote (the argument's own, or the closing one), where
  // each stands for half of what it is: doubled there, and the quote escaped.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace station
