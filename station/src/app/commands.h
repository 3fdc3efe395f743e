#pragma once
// The program's commands, each given the command line as read; each returns the exit status:
// 0 done, 1 failed, 2 a usage error, 3 a database newer than this program.

#include <iosfwd>

#include "core/command_line.h"

namespace station {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNewerSchema = 3;

struct ImportCounts {
  long long added = 0, alreadyThere = 0, refused = 0, ambiguous = 0;
};

int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& errors);

}  // namespace station
