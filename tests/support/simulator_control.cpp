#include "tests/support/simulator_control.h"

#include <windows.h>

#include <cstdio>
#include <sstream>

SimulatorControl::SimulatorControl() {
  Configure("");
  SetEnvironmentVariableA("DEWLARK_SIM_CONFIG", ConfigPath().c_str());
}

SimulatorControl::~SimulatorControl() {
  SetEnvironmentVariableA("DEWLARK_SIM_CONFIG", NULL);
}

void SimulatorControl::Configure(const std::string& lines) {
  // A new number in every configuration, so that the stand-in starts its sequence of values and
  // its fail_every count afresh even when the same lines are written again.
  static LONG configurations = 0;
  char number[32];
  std::snprintf(number, sizeof number, "%ld", static_cast<long>(InterlockedIncrement(&configurations)));
  WriteWholeFile(ConfigPath(), lines + "\nlog = " + CallLogPath() + "\n# configuration " + number + "\n");
}

std::vector<std::string> SimulatorControl::CallLog() const {
  std::vector<std::string> lines;
  std::istringstream text(ReadWholeFile(CallLogPath()));
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SimulatorControl::CallLog(const std::string& exportName) const {
  std::vector<std::string> calls;
  std::vector<std::string> lines = CallLog();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, exportName.size() + 1, exportName + " ") == 0) calls.push_back(lines[i]);
  }
  return calls;
}

void SimulatorControl::ClearCallLog() {
  DeleteFileA(CallLogPath().c_str());
}
