#ifndef DEWLARK_SIMULATOR_SIM_CONFIG_H
#define DEWLARK_SIMULATOR_SIM_CONFIG_H

// What the stand-in meter does, read from the file that DEWLARK_SIM_CONFIG names. Without that
// variable (or with an unreadable file) it is one meter with believable, slowly drifting readings.

#include <string>
#include <vector>

struct SimReading {
  double temperature;
  double humidity;
};

struct SimConfig {
  std::vector<std::string> ids;      // the identifiers, in the order _FindUSB@4 returns them
  bool finalIsNull;                  // end the list with a null pointer instead of an empty string
  bool drift;                        // readings drift with the time of day
  std::vector<SimReading> readings;  // otherwise: these, one per call, cycling
  int result;                        // what _GetTempHumidTrue@12 returns when it does not fail
  int failEvery;                     // every Nth call returns failResult (0: never)
  int failResult;
  bool writeValues;     // false: return the result without writing either double
  int delayMs;          // how long each call blocks
  std::string logPath;  // where each call is recorded (empty: nowhere)
};

SimConfig DefaultSimConfig();

// Parses "key = value" lines; '#' starts a comment. Unknown keys are ignored. Keys:
//   id = TEXT            one meter (repeat for more; replaces the default meter)
//   id_count = N         N meters named SIM-METER-0001 ... (0: no meter)
//   long_id = N          one meter whose identifier is N bytes long
//   final = empty|null   how the list ends
//   values = drift | T,H | T1,H1;T2,H2;...   (nan, inf, -inf and 1e300 are read as numbers)
//   result = N           fail_every = N      fail_result = N      write_values = 0|1
//   delay_ms = N         log = PATH
SimConfig ParseSimConfig(const std::string& text);

// The drifting reading at a moment, in seconds: temperature 20 to 26, humidity 35 to 65.
SimReading DriftReading(double seconds);

#endif
