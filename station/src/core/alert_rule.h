#pragma once
// Alert rules and their states, as plain values: what a rule watches, how it is written on the
// command line, and how its state moves on each reading (thresholds) and on each clock tick
// (silence). No I/O: the store keeps rules and states in the database and calls these in the
// transaction that stores the reading, so that a state and its notification change together.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/measurement.h"

namespace station {

enum class AlertQuantity { kTemperature, kHumidity, kDewPoint };
enum class AlertKind { kAbove, kBelow, kSilence };
enum class AlertStatus { kOk, kPending, kFiring };

struct AlertTarget {
  enum class Kind { kWebhook, kMail };
  Kind kind = Kind::kWebhook;
  std::string address;  // the URL of a webhook, the address of a mail
  bool plain = false;   // a webhook that takes the message as its body, not Alertmanager's JSON

  friend bool operator==(const AlertTarget&, const AlertTarget&) = default;
};

constexpr std::int64_t kDefaultSilenceSeconds = 5 * 60;
// Dewlark reports each minute: a shorter silence would fire between two good reports.
constexpr std::int64_t kMinSilenceSeconds = 2 * 60;
constexpr std::int64_t kMaxRuleSeconds = 30 * 24 * 3600;

struct AlertRule {
  std::string stationKey;  // its key, or as `alert add` was given it, its key or its public id
  AlertKind kind = AlertKind::kAbove;
  AlertQuantity quantity = AlertQuantity::kTemperature;  // not used by silence
  std::int64_t limitMicros = 0;                          // not used by silence
  // Where a firing threshold rule resolves (hysteresis); without it, as soon as the value is back
  // within the limit.
  std::optional<std::int64_t> clearMicros;
  // Thresholds: how long the crossing must last before the rule fires (0: at the first reading
  // that crosses). Silence: how long without a report.
  std::int64_t forSeconds = 0;
  std::string name;  // the alert's name for receivers (Alertmanager's alertname)
  std::vector<AlertTarget> targets;

  friend bool operator==(const AlertRule&, const AlertRule&) = default;
};

// The state the store persists with each rule. A restart reads it back unchanged, so a rule that
// was firing is still firing and is not announced again.
struct AlertState {
  AlertStatus status = AlertStatus::kOk;
  // Ok: when it became ok (0: never left it). Pending and firing: when the condition began, the
  // time of the first reading that crossed (silence: the last report).
  std::int64_t since = 0;
  std::int64_t valueMicros = 0;  // pending and firing thresholds: the value of the reading that crossed first

  friend bool operator==(const AlertState&, const AlertState&) = default;
};

struct AlertEvent {
  enum class Kind { kFiring, kResolved };
  Kind kind = Kind::kFiring;
  std::int64_t time = 0;   // when it fired or resolved
  std::int64_t since = 0;  // when the condition began; a resolved one lasted time - since
  // The reading's value (the one that made it fire or resolve); none for silence.
  std::optional<std::int64_t> valueMicros;

  friend bool operator==(const AlertEvent&, const AlertEvent&) = default;
};

struct AlertStep {
  AlertState state;
  std::optional<AlertEvent> event;  // only when the status changed to firing or from firing to ok
};

// The watched quantity of a reading in millionths; nullopt for a dew point that does not exist
// (humidity 0 % or less).
std::optional<std::int64_t> QuantityMicros(AlertQuantity quantity, const Measurement& measurement);

// A reading at `time`. Silence rules resolve on it; threshold rules cross, wait and resolve.
// Readings older than the state's `since` (an import of old logs) change nothing.
AlertStep StepOnReading(const AlertRule& rule, const AlertState& state, std::int64_t time,
                        const Measurement& measurement);
// The clock at `now`, the station last heard at `lastHeard` (its last report, or the rule's
// creation when it has none). Only silence rules move on it; call it at least every 15 s.
AlertStep StepOnTick(const AlertRule& rule, const AlertState& state, std::int64_t now, std::int64_t lastHeard);

// Names as the command line, the database and the JSON write them.
std::string_view QuantityName(AlertQuantity quantity);  // "temperature", "humidity", "dewpoint"
std::string_view QuantityUnit(AlertQuantity quantity);  // "°C", "%"
std::string_view KindName(AlertKind kind);              // "above", "below", "silent"
std::string_view StatusName(AlertStatus status);        // "ok", "pending", "firing"
std::optional<AlertQuantity> ParseQuantityName(std::string_view text);
std::optional<AlertKind> ParseKindName(std::string_view text);
std::optional<AlertStatus> ParseStatusName(std::string_view text);

// "90s", "10m", "2h", "1d", or parts of them largest first ("1h30m"); nullopt otherwise.
std::optional<std::int64_t> ParseDuration(std::string_view text);
// The shortest such text: "1h30m", "45s", "0s".
std::string FormatDuration(std::int64_t seconds);
// A value in its unit as people read it: "30 °C", "27.5 °C", "-3.75 °C", "55 %".
std::string FormatQuantityValue(AlertQuantity quantity, std::int64_t micros);

// What a rule watches, in words: "temperature above 30 °C for 10m, clears at 28 °C",
// "no report for 5m".
std::string DescribeRule(const AlertRule& rule);
// The name given when none is: "TemperatureAbove", "HumidityBelow", "DewPointAbove", "StationSilent".
std::string DefaultRuleName(const AlertRule& rule);

// The words after `alert add`:
//   --data DIR STATION temperature|humidity|dewpoint above|below VALUE [--for DURATION] [--clear VALUE]
//   --data DIR STATION silent [--for DURATION]
// with at least one target: --webhook URL (followed by --plain for a plain-text body) or
// --mail ADDRESS, each repeatable; and --name NAME. The error says what is wrong in words.
struct AlertRuleWords {
  std::optional<AlertRule> rule;
  std::string dataFolder;
  std::string error;
};
AlertRuleWords ParseAlertRuleWords(const std::vector<std::string>& words);

// An http:// or https:// URL with a host, no blanks or control characters.
bool IsWebhookUrl(std::string_view url);
// local@domain in plain ASCII, no blanks, angle brackets or control characters.
bool IsMailAddress(std::string_view address);

}  // namespace station
