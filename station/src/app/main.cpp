// dewlark-station: receives Dewlark's reports, keeps them, and serves their history.

#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/command_line.h"
#include "system/standard_streams.h"

int main(int argc, char** argv) {
  station::PrepareStandardStreams();
  std::vector<std::string> args(argv + 1, argv + argc);
  station::CommandLine line = station::ParseCommandLine(args, DEWLARK_STATION_VERSION);
  switch (line.action) {
    case station::CommandLine::Action::kHelp:
    case station::CommandLine::Action::kVersion:
      std::cout << line.text << std::flush;
      return std::cout ? 0 : station::kExitFailure;
    case station::CommandLine::Action::kUsageError:
      std::cerr << line.text;
      return station::kExitUsage;
    case station::CommandLine::Action::kRun:
      break;
  }
  return station::RunCommand(line, std::cout, std::cerr);
}
