#include "tests/support/simulator_control.h"

#include <windows.h>

#include <sstream>

SimulatorControl::SimulatorControl() {
  Configure("");
  SetEnvironmentVariableA("DEWLARK_SIM_CONFIG", ConfigPath().c_str());
}

SimulatorControl::~SimulatorControl() { SetEnvironmentVariableA("DEWLARK_SIM_CONFIG", NULL); }

void SimulatorControl::Configure(const std::string& lines) {
  WriteWholeFile(ConfigPath(), lines + "\nlog = " + CallLogPath() + "\n");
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

void SimulatorControl::ClearCallLog() { DeleteFileA(CallLogPath().c_str()); }
