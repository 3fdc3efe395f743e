// Fuzzes what the station reads from bytes it does not control: a request target and a log
// line. Properties: a report is only ever read with two values inside what a meter gives, under
// a key that is the station's own canonical form; a log line that is read formats back to a line
// that reads the same; nothing crashes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/civil_time.h"
#include "core/decimal.h"
#include "core/log_line.h"
#include "core/measurement.h"
#include "core/report_request.h"
#include "core/station_key.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  station::ReportReading reading = station::ReadReport(bytes);
  if (auto* report = std::get_if<station::Report>(&reading)) {
    Require(station::InRange(report->value));
    Require(station::IsStationKey(report->key));
    Require(station::IsPrintableUtf8(report->key));
    Require(bytes.find('?') != std::string_view::npos);
    // The values were given as text: reading the same text again gives the same.
    auto again = station::ReadReport(bytes);
    Require(std::get<station::Report>(again).value == report->value);
  }

  auto line = station::ParseLogLine(bytes);
  if (auto* parsed = std::get_if<station::LogReading>(&line)) {
    Require(station::InRange(parsed->value));
    std::string text = station::FormatLogLine(parsed->localTime, parsed->value);
    auto back = station::ParseLogLine(std::string_view(text).substr(0, text.size() - 1));  // without the LF
    auto* reread = std::get_if<station::LogReading>(&back);
    Require(reread && reread->value == parsed->value &&
            station::SecondsFromCivil(reread->localTime) == station::SecondsFromCivil(parsed->localTime));
  }

  if (auto time = station::ParseIsoTime(bytes)) {
    Require(station::ParseIsoTime(station::FormatIsoUtc(*time)) == time);
  }
  return 0;
}
