#pragma once
// The program's commands, each given the command line as read; each returns the exit status:
// 0 done, 1 failed, 2 a usage error, 3 a database newer than this program.

#include <iosfwd>
#include <optional>
#include <string>

#include "core/command_line.h"

namespace station {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNewerSchema = 3;
constexpr int kExitAddressTaken = 4;  // start (Windows): the listen address is another program's

struct ImportCounts {
  long long added = 0, alreadyThere = 0, refused = 0, ambiguous = 0;
};

int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& errors);

struct ServerOptions;
struct DeliveryConfig;
// serve's options (start's too) read and checked: the problem for a usage error, or nullopt.
std::optional<std::string> ReadServeOptions(const CommandLine& line, ServerOptions& options, DeliveryConfig& delivery);

// Where serve's log file is kept, where it keeps one (LogsToDataFolder).
std::string LogFilePath(const std::string& dataFolder);

}  // namespace station
