#include "core/alert_rule.h"

#include <array>
#include <cmath>

#include "core/decimal.h"
#include "core/dew_point.h"
#include "core/station_key.h"
#include "core/whole_number.h"

namespace station {

namespace {

struct QuantityRow {
  AlertQuantity quantity;
  std::string_view name, unit, label;  // label: how a sentence and a rule's default name say it
};
constexpr std::array<QuantityRow, 3> kQuantityRows = {{
    {AlertQuantity::kTemperature, "temperature", "°C", "Temperature"},
    {AlertQuantity::kHumidity, "humidity", "%", "Humidity"},
    {AlertQuantity::kDewPoint, "dewpoint", "°C", "DewPoint"},
}};

struct KindRow {
  AlertKind kind;
  std::string_view name;
};
constexpr std::array<KindRow, 3> kKindRows = {{
    {AlertKind::kAbove, "above"},
    {AlertKind::kBelow, "below"},
    {AlertKind::kSilence, "silent"},
}};

struct StatusRow {
  AlertStatus status;
  std::string_view name;
};
constexpr std::array<StatusRow, 3> kStatusRows = {{
    {AlertStatus::kOk, "ok"},
    {AlertStatus::kPending, "pending"},
    {AlertStatus::kFiring, "firing"},
}};

struct UnitRow {
  char letter;
  std::int64_t seconds;
};
constexpr std::array<UnitRow, 4> kDurationUnits = {{{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}}};

bool Crossed(const AlertRule& rule, std::int64_t value) {
  return rule.kind == AlertKind::kAbove ? value > rule.limitMicros : value < rule.limitMicros;
}

bool Cleared(const AlertRule& rule, std::int64_t value) {
  if (!rule.clearMicros) return !Crossed(rule, value);
  return rule.kind == AlertKind::kAbove ? value <= *rule.clearMicros : value >= *rule.clearMicros;
}

bool InRange(AlertQuantity quantity, std::int64_t micros) {
  // A dew point is a temperature: it lies in the temperature's range.
  const QuantityInfo& range = kQuantities[quantity == AlertQuantity::kHumidity ? 1 : 0];
  return station::InRange(range, micros);
}

}  // namespace

std::optional<std::int64_t> QuantityMicros(AlertQuantity quantity, const Measurement& measurement) {
  switch (quantity) {
    case AlertQuantity::kTemperature:
      return measurement.temperatureMicros;
    case AlertQuantity::kHumidity:
      return measurement.humidityMicros;
    case AlertQuantity::kDewPoint: {
      auto dewPoint =
          DewPoint(MicrosToDouble(measurement.temperatureMicros), MicrosToDouble(measurement.humidityMicros));
      if (!dewPoint) return std::nullopt;
      return std::llround(*dewPoint * kMicrosPerUnit);
    }
  }
  return std::nullopt;
}

AlertStep StepOnReading(const AlertRule& rule, const AlertState& state, std::int64_t time,
                        const Measurement& measurement) {
  AlertStep step{state, std::nullopt};
  if (time < state.since) return step;
  if (rule.kind == AlertKind::kSilence) {
    if (state.status == AlertStatus::kFiring) {
      step.state = AlertState{AlertStatus::kOk, time, 0};
      step.event = AlertEvent{AlertEvent::Kind::kResolved, time, state.since, std::nullopt};
    }
    return step;
  }
  auto value = QuantityMicros(rule.quantity, measurement);
  if (!value) return step;  // no dew point to compare: the state waits for one
  switch (state.status) {
    case AlertStatus::kOk:
      if (!Crossed(rule, *value)) break;
      if (rule.forSeconds <= 0) {
        step.state = AlertState{AlertStatus::kFiring, time, *value};
        step.event = AlertEvent{AlertEvent::Kind::kFiring, time, time, value};
      } else {
        step.state = AlertState{AlertStatus::kPending, time, *value};
      }
      break;
    case AlertStatus::kPending:
      // The duration asks for the crossing to hold at every reading; the clear value (hysteresis)
      // only holds a rule that already fired.
      if (!Crossed(rule, *value)) {
        step.state = AlertState{AlertStatus::kOk, time, 0};
      } else if (time - state.since >= rule.forSeconds) {
        step.state.status = AlertStatus::kFiring;
        step.event = AlertEvent{AlertEvent::Kind::kFiring, time, state.since, value};
      }
      break;
    case AlertStatus::kFiring:
      if (Cleared(rule, *value)) {
        step.state = AlertState{AlertStatus::kOk, time, 0};
        step.event = AlertEvent{AlertEvent::Kind::kResolved, time, state.since, value};
      }
      break;
  }
  return step;
}

AlertStep StepOnTick(const AlertRule& rule, const AlertState& state, std::int64_t now, std::int64_t lastHeard) {
  AlertStep step{state, std::nullopt};
  if (rule.kind != AlertKind::kSilence || state.status == AlertStatus::kFiring) return step;
  // A report newer than the last change (or a clock that went back) is no silence.
  if (lastHeard < state.since || now - lastHeard < rule.forSeconds) return step;
  step.state = AlertState{AlertStatus::kFiring, lastHeard, 0};
  step.event = AlertEvent{AlertEvent::Kind::kFiring, now, lastHeard, std::nullopt};
  return step;
}

std::string_view QuantityName(AlertQuantity quantity) {
  for (const auto& row : kQuantityRows) {
    if (row.quantity == quantity) return row.name;
  }
  return {};
}

std::string_view QuantityUnit(AlertQuantity quantity) {
  for (const auto& row : kQuantityRows) {
    if (row.quantity == quantity) return row.unit;
  }
  return {};
}

std::string_view KindName(AlertKind kind) {
  for (const auto& row : kKindRows) {
    if (row.kind == kind) return row.name;
  }
  return {};
}

std::string_view StatusName(AlertStatus status) {
  for (const auto& row : kStatusRows) {
    if (row.status == status) return row.name;
  }
  return {};
}

std::optional<AlertQuantity> ParseQuantityName(std::string_view text) {
  for (const auto& row : kQuantityRows) {
    if (row.name == text) return row.quantity;
  }
  return std::nullopt;
}

std::optional<AlertKind> ParseKindName(std::string_view text) {
  for (const auto& row : kKindRows) {
    if (row.name == text) return row.kind;
  }
  return std::nullopt;
}

std::optional<AlertStatus> ParseStatusName(std::string_view text) {
  for (const auto& row : kStatusRows) {
    if (row.name == text) return row.status;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  std::size_t nextUnit = 0;  // units must come largest first, each at most once
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits == text.size() || digits > 7) return std::nullopt;
    auto number = ParseWholeNumber<std::int64_t>(text.substr(0, digits));
    if (!number) return std::nullopt;
    std::size_t unit = nextUnit;
    while (unit < kDurationUnits.size() && kDurationUnits[unit].letter != text[digits]) ++unit;
    if (unit == kDurationUnits.size()) return std::nullopt;
    total += *number * kDurationUnits[unit].seconds;
    nextUnit = unit + 1;
    text.remove_prefix(digits + 1);
  }
  return total;
}

std::string FormatDuration(std::int64_t seconds) {
  if (seconds <= 0) return "0s";
  std::string text;
  for (const auto& unit : kDurationUnits) {
    if (seconds >= unit.seconds) {
      text += std::to_string(seconds / unit.seconds) + unit.letter;
      seconds %= unit.seconds;
    }
  }
  return text;
}

std::string FormatQuantityValue(AlertQuantity quantity, std::int64_t micros) {
  // Two decimals are what a meter resolves; trailing zeros and a bare point are dropped.
  std::int64_t hundredths = micros / 10000 + (micros % 10000 >= 5000) - (micros % 10000 <= -5000);
  std::string text = hundredths < 0 ? "-" : "";
  std::int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
  text += std::to_string(magnitude / 100);
  if (std::int64_t fraction = magnitude % 100; fraction != 0) {
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  if (text == "-0") text = "0";
  return text + " " + std::string(QuantityUnit(quantity));
}

std::string DescribeRule(const AlertRule& rule) {
  if (rule.kind == AlertKind::kSilence) return "no report for " + FormatDuration(rule.forSeconds);
  std::string text =
      std::string(QuantityName(rule.quantity) == "dewpoint" ? "dew point" : QuantityName(rule.quantity)) + " " +
      std::string(KindName(rule.kind)) + " " + FormatQuantityValue(rule.quantity, rule.limitMicros);
  if (rule.forSeconds > 0) text += " for " + FormatDuration(rule.forSeconds);
  if (rule.clearMicros) text += ", clears at " + FormatQuantityValue(rule.quantity, *rule.clearMicros);
  return text;
}

std::string DefaultRuleName(const AlertRule& rule) {
  if (rule.kind == AlertKind::kSilence) return "StationSilent";
  std::string name;
  for (const auto& row : kQuantityRows) {
    if (row.quantity == rule.quantity) name = row.label;
  }
  return name + (rule.kind == AlertKind::kAbove ? "Above" : "Below");
}

bool IsWebhookUrl(std::string_view url) {
  std::size_t hostStart = 0;
  if (url.starts_with("http://")) {
    hostStart = 7;
  } else if (url.starts_with("https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  if (url.size() > 2000) return false;
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  std::string_view authority =
      url.substr(hostStart, hostEnd == std::string_view::npos ? url.npos : hostEnd - hostStart);
  // user:password@ is allowed (some services put their token there); the host after it is not empty.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

bool IsMailAddress(std::string_view address) {
  if (address.size() > 254) return false;
  std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view domain = address.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) return false;
  for (char c : address) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '\\' ||
        c == '(' || c == ')' || c == '[' || c == ']' || c == ':') {
      return false;
    }
  }
  return true;
}

AlertRuleWords ParseAlertRuleWords(const std::vector<std::string>& words) {
  AlertRuleWords result;
  AlertRule rule;
  std::vector<std::string> positional;
  std::optional<std::string> forText, clearText;
  bool named = false;
  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--plain") {
      // Belongs to the webhook just before it, so that each target chooses its own body.
      if (i < 2 || words[i - 2] != "--webhook") return fail("--plain follows the --webhook URL it is for");
      rule.targets.back().plain = true;
      continue;
    }
    if (!word.starts_with("--")) {
      positional.push_back(word);
      continue;
    }
    if (word != "--data" && word != "--for" && word != "--clear" && word != "--webhook" && word != "--mail" &&
        word != "--name") {
      return fail("unknown option " + word);
    }
    if (i + 1 >= words.size()) return fail(word + " needs a value");
    const std::string& value = words[++i];
    if (word == "--data") {
      result.dataFolder = value;
    } else if (word == "--for") {
      if (forText) return fail("--for is given once");
      forText = value;
    } else if (word == "--clear") {
      if (clearText) return fail("--clear is given once");
      clearText = value;
    } else if (word == "--webhook") {
      if (!IsWebhookUrl(value)) return fail("not a webhook URL (http:// or https:// and a host): " + value);
      rule.targets.push_back({AlertTarget::Kind::kWebhook, value, false});
    } else if (word == "--mail") {
      if (!IsMailAddress(value)) return fail("not a mail address such as someone@example.org: " + value);
      rule.targets.push_back({AlertTarget::Kind::kMail, value, false});
    } else {
      if (named) return fail("--name is given once");
      if (value.empty() || value.size() > 200) return fail("a rule's name is 1 to 200 bytes");
      for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return fail("a rule's name has no control characters");
      }
      rule.name = value;
      named = true;
    }
  }
  if (result.dataFolder.empty()) return fail("alert add takes --data DIR");
  if (positional.size() < 2) return fail("alert add takes a STATION and what to watch (temperature above 30, silent)");
  rule.stationKey = positional[0];
  bool publicId =
      rule.stationKey.size() == 10 && rule.stationKey.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!publicId && !IsStationKey(rule.stationKey)) {
    return fail(rule.stationKey + " is not a station (its key as list shows it, or its public id)");
  }
  if (positional[1] == "silent") {
    if (positional.size() != 2) return fail("a silence rule takes no value: STATION silent [--for DURATION]");
    if (clearText) return fail("--clear is for rules on a value, not silence");
    rule.kind = AlertKind::kSilence;
    rule.forSeconds = kDefaultSilenceSeconds;
  } else {
    auto quantity = ParseQuantityName(positional[1]);
    if (!quantity)
      return fail("not something to watch: " + positional[1] + " (temperature, humidity, dewpoint, silent)");
    if (positional.size() != 4) return fail("a rule on a value reads: STATION " + positional[1] + " above|below VALUE");
    auto kind = ParseKindName(positional[2]);
    if (!kind || *kind == AlertKind::kSilence) return fail("above or below, not " + positional[2]);
    DecimalValue limit = ParseDecimal(positional[3]);
    if (limit.status != DecimalStatus::kOk || !InRange(*quantity, limit.micros)) {
      return fail("not a " + std::string(QuantityName(*quantity)) + " a meter can give: " + positional[3]);
    }
    rule.quantity = *quantity;
    rule.kind = *kind;
    rule.limitMicros = limit.micros;
    if (clearText) {
      DecimalValue clear = ParseDecimal(*clearText);
      if (clear.status != DecimalStatus::kOk || !InRange(*quantity, clear.micros)) {
        return fail("not a " + std::string(QuantityName(*quantity)) + " a meter can give: " + *clearText);
      }
      bool beyond = *kind == AlertKind::kAbove ? clear.micros > limit.micros : clear.micros < limit.micros;
      if (beyond) {
        return fail("--clear " + *clearText + " is past the limit: a rule " + positional[2] + " " + positional[3] +
                    " clears at a value " + (*kind == AlertKind::kAbove ? "at or below" : "at or above") + " it");
      }
      rule.clearMicros = clear.micros;
    }
  }
  if (forText) {
    auto seconds = ParseDuration(*forText);
    if (!seconds) return fail("not a duration such as 90s, 10m or 2h: " + *forText);
    if (*seconds > kMaxRuleSeconds) return fail("a duration is at most 30d: " + *forText);
    if (rule.kind == AlertKind::kSilence && *seconds < kMinSilenceSeconds) {
      return fail("a silence is at least 2m (the meter reports each minute): " + *forText);
    }
    rule.forSeconds = *seconds;
  }
  if (rule.targets.empty()) return fail("a rule needs a target: --webhook URL or --mail ADDRESS");
  if (!named) rule.name = DefaultRuleName(rule);
  result.rule = std::move(rule);
  return result;
}

}  // namespace station
