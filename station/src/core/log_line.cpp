#include "core/log_line.h"

#include "core/decimal.h"
#include "core/whole_number.h"

namespace station {

namespace {

bool Field(std::string_view line, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > line.size()) return false;
  auto digits = ParseWholeNumber<int>(line.substr(pos, count));
  if (!digits) return false;
  value = *digits;
  return true;
}

}  // namespace

std::variant<LogReading, std::string> ParseLogLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::string("empty line");
  // "YYYY/MM/DD HH:MM:SS" is 19 characters, then the comma.
  LogReading reading;
  CivilTime& t = reading.localTime;
  bool shaped = line.size() > 19 && Field(line, 0, 4, t.year) && line[4] == '/' && Field(line, 5, 2, t.month) &&
                line[7] == '/' && Field(line, 8, 2, t.day) && line[10] == ' ' && Field(line, 11, 2, t.hour) &&
                line[13] == ':' && Field(line, 14, 2, t.minute) && line[16] == ':' && Field(line, 17, 2, t.second) &&
                line[19] == ',';
  if (!shaped) return std::string("no time stamp of the form YYYY/MM/DD HH:MM:SS followed by a comma");
  if (!IsValidCivil(t)) return std::string("no such date or time");
  std::string_view values = line.substr(20);
  std::size_t comma = values.find(',');
  if (comma == std::string_view::npos) return std::string("a temperature and a humidity are needed");
  std::string_view temperatureText = values.substr(0, comma);
  std::string_view humidityText = values.substr(comma + 1);
  if (humidityText.find(',') != std::string_view::npos) return std::string("more than three fields");
  DecimalValue temperature = ParseDecimal(temperatureText);
  DecimalValue humidity = ParseDecimal(humidityText);
  if (temperature.status == DecimalStatus::kNotANumber || humidity.status == DecimalStatus::kNotANumber) {
    return std::string("a value is not a plain decimal number");
  }
  if (temperature.status != DecimalStatus::kOk || !TemperatureInRange(temperature.micros)) {
    return std::string("temperature outside -50..150");
  }
  if (humidity.status != DecimalStatus::kOk || !HumidityInRange(humidity.micros)) {
    return std::string("humidity outside -5..105");
  }
  reading.temperatureMicros = temperature.micros;
  reading.humidityMicros = humidity.micros;
  return reading;
}

std::string FormatLogLine(const CivilTime& localTime, std::int64_t temperatureMicros, std::int64_t humidityMicros) {
  return FormatLogTime(localTime) + "," + FormatMicros(temperatureMicros) + "," + FormatMicros(humidityMicros) + "\r\n";
}

}  // namespace station
