#pragma once
// The program's commands, each given its parsed arguments; each returns the exit status.

#include <iosfwd>
#include <string>
#include <vector>

namespace station {

struct ImportCounts {
  long long added = 0, alreadyThere = 0, refused = 0, ambiguous = 0;
};

int ServeCommand(const std::vector<std::string>& args);
// Reads Dewlark log files into a station; bad lines go to `errors` with file and line number.
int ImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);
int AddCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);
int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);
int RenameCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);

extern const char kUsage[];

}  // namespace station
