#include "core/log_line.h"

#include <array>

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

// "the time and temperature, humidity": what a line holds.
std::string FieldsWanted() {
  std::string text = "the time and ";
  for (const QuantityInfo& q : kQuantities) text += std::string(q.name) + (&q == &kQuantities.back() ? "" : ", ");
  return text;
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
  std::array<std::string_view, kQuantities.size()> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::size_t comma = values.find(',');
    bool last = i + 1 == texts.size();
    if (!last && comma == std::string_view::npos) return "fewer fields than " + FieldsWanted();
    if (last && comma != std::string_view::npos) return "more fields than " + FieldsWanted();
    texts[i] = values.substr(0, comma);
    values = last ? std::string_view() : values.substr(comma + 1);
  }
  std::array<DecimalValue, kQuantities.size()> decimals;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    decimals[i] = ParseDecimal(texts[i]);
    if (decimals[i].status == DecimalStatus::kNotANumber) return std::string("a value is not a plain decimal number");
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const QuantityInfo& q = kQuantities[i];
    if (decimals[i].status != DecimalStatus::kOk || !InRange(q, decimals[i].micros)) {
      return std::string(q.name) + " outside " + std::to_string(q.minMicros / kMicrosPerUnit) + ".." +
             std::to_string(q.maxMicros / kMicrosPerUnit);
    }
    reading.value.*q.member = decimals[i].micros;
  }
  return reading;
}

std::string FormatLogLine(const CivilTime& localTime, const Measurement& value) {
  std::string line = FormatLogTime(localTime);
  for (const QuantityInfo& q : kQuantities) line += "," + FormatMicros(value.*q.member);
  return line + "\r\n";
}

}  // namespace station
