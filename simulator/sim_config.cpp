/*
 * Decides how the simulated meter behaves. ParseSimConfig starts from the defaults and lets each
 * recognised line of the text override them in order, so a later line wins over an earlier one
 * except for identifiers, which add up. DriftReading computes a reading from the time alone and
 * keeps no state, so the same second gives the same values.
 */
#include "sim_config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::string Trim(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  std::string::size_type last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Fails only when the comma or one side is missing, and then leaves `reading` untouched. strtod
// stops at the first character it cannot use, so "21.5C" gives 21.5 and plain words give 0.
bool ParseReading(const std::string& text, SimReading& reading) {
  std::string::size_type comma = text.find(',');
  if (comma == std::string::npos) return false;
  std::string t = Trim(text.substr(0, comma));
  std::string h = Trim(text.substr(comma + 1));
  if (t.empty() || h.empty()) return false;
  reading.temperature = std::strtod(t.c_str(), NULL);
  reading.humidity = std::strtod(h.c_str(), NULL);
  return true;
}

}  // namespace

// The struct's numbers and flags have no initial values of their own, so a new one must be set
// here as well.
SimConfig DefaultSimConfig() {
  SimConfig config;
  config.ids.push_back("USBRH-SIM-0001");
  config.finalIsNull = false;
  config.drift = true;
  config.result = 0;
  config.failEvery = 0;
  config.failResult = 1;
  config.writeValues = true;
  config.delayMs = 0;
  return config;
}

SimConfig ParseSimConfig(const std::string& text) {
  SimConfig config = DefaultSimConfig();
  bool idsGiven = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string::size_type hash = line.find('#');
    // The cut comes before the split, so a value cannot contain '#'. It can contain '=', because
    // only the first one separates key and value.
    if (hash != std::string::npos) line.erase(hash);
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    if (key == "id" || key == "id_count" || key == "long_id") {
      // The first identifier key of any kind drops the default meter, and later ones append. "id =
      // A" followed by "id_count = 2" gives A, SIM-METER-0001 and SIM-METER-0002, while "id_count
      // = 0" alone leaves no meter.
      if (!idsGiven) config.ids.clear();
      idsGiven = true;
    }
    if (key == "id") {
      config.ids.push_back(value);
    } else if (key == "id_count") {
      int count = std::atoi(value.c_str());
      for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "SIM-METER-%04d", i);
        config.ids.push_back(name);
      }
    } else if (key == "long_id") {
      int length = std::atoi(value.c_str());
      config.ids.push_back(std::string(static_cast<std::size_t>(length > 0 ? length : 0), 'L'));
    } else if (key == "final") {
      config.finalIsNull = (value == "null");
    } else if (key == "values") {
      // Each `values` line replaces the readings of the one before. Malformed items are skipped:
      // "21.5,40;bad;22,41" keeps two readings.
      config.readings.clear();
      config.drift = (value == "drift");
      if (!config.drift) {
        std::istringstream items(value);
        std::string item;
        while (std::getline(items, item, ';')) {
          SimReading reading;
          if (ParseReading(item, reading)) config.readings.push_back(reading);
        }
        // Without a usable item drift comes back on, so the fixed list is never empty when drift
        // is off.
        if (config.readings.empty()) config.drift = true;
      }
    } else if (key == "result") {
      config.result = std::atoi(value.c_str());
    } else if (key == "fail_every") {
      config.failEvery = std::atoi(value.c_str());
    } else if (key == "fail_result") {
      config.failResult = std::atoi(value.c_str());
    } else if (key == "write_values") {
      config.writeValues = (value != "0");
    } else if (key == "delay_ms") {
      config.delayMs = std::atoi(value.c_str());
    } else if (key == "log") {
      config.logPath = value;
    }
  }
  return config;
}

SimReading DriftReading(double seconds) {
  const double kTwoPi = 6.283185307179586;
  SimReading reading;
  // Two slow waves each, so the values wander without repeating too plainly. They move by at most
  // about 0.3 degrees and 1.2 points of humidity per minute, a hundredth or two per second: never
  // a jump.
  double t = 23.0 + 2.2 * std::sin(kTwoPi * seconds / 5400.0) + 0.5 * std::sin(kTwoPi * seconds / 1260.0 + 1.0);
  // The amplitudes add up to 14, which keeps humidity between 36 and 64. The 7200-second period is
  // four times the 1800-second one, so humidity repeats every two hours.
  double h = 50.0 + 11.0 * std::sin(kTwoPi * seconds / 7200.0 + 2.0) + 3.0 * std::sin(kTwoPi * seconds / 1800.0);
  // The meter reports hundredths.
  reading.temperature = std::floor(t * 100.0 + 0.5) / 100.0;
  // Adding 0.5 before floor rounds to the nearest hundredth: 51.237 becomes 5124.2, then 5124,
  // then 51.24.
  reading.humidity = std::floor(h * 100.0 + 0.5) / 100.0;
  return reading;
}
