// dewlark-station: receives Dewlark's reports, keeps them, and serves their history.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << station::kUsage;
    return args.empty() ? 2 : 0;
  }
  // A client that goes away mid-answer must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "serve") return station::ServeCommand(args);
  if (command == "import") return station::ImportCommand(args, std::cout, std::cerr);
  if (command == "add") return station::AddCommand(args, std::cout, std::cerr);
  if (command == "list") return station::ListCommand(args, std::cout, std::cerr);
  if (command == "rename") return station::RenameCommand(args, std::cout, std::cerr);
  std::cerr << "dewlark-station: unknown command " << command << "\n" << station::kUsage;
  return 2;
}
