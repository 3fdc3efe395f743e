#ifndef DEWLARK_TESTS_SUPPORT_SIMULATOR_CONTROL_H
#define DEWLARK_TESTS_SUPPORT_SIMULATOR_CONTROL_H

#include <string>
#include <vector>

#include "tests/support/test_files.h"

// Drives the stand-in meter library of this process (see simulator/README.md): writes its config
// file in a temporary folder and points DEWLARK_SIM_CONFIG at it. The library reads the file at
// every call, so Configure may be called again at any time. The call log goes to CallLogPath().
class SimulatorControl {
 public:
  SimulatorControl();
  ~SimulatorControl();  // the stand-in goes back to its defaults

  // `lines` are config lines ("values = 21.5,40.25\n..."); the call log line is added. Each call
  // is a new configuration: a sequence of values and the fail_every count start over.
  void Configure(const std::string& lines);
  std::string ConfigPath() const { return folder.File("meter.cfg"); }
  std::string CallLogPath() const { return folder.File("meter-calls.log"); }
  // The call log's lines so far.
  std::vector<std::string> CallLog() const;
  // Only the lines of calls to one export, named without decoration ("FindUSB").
  std::vector<std::string> CallLog(const std::string& exportName) const;
  void ClearCallLog();

 private:
  TempFolder folder;
};

#endif
