// Alerts: rules read from the command line's words, their states moved by readings and the clock,
// the bodies of notifications, the retry schedule, and delivery to real receivers on loopback (a
// webhook receiver over HTTP and HTTPS, aiosmtpd with STARTTLS and a login).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/alert_message.h"
#include "core/alert_rule.h"
#include "core/civil_time.h"
#include "core/delivery_schedule.h"
#include "outputs/http_request.h"
#include "store/store.h"
#include "store/transaction.h"
#include "receivers.h"
#include "station_support.h"
#include "system/notifier.h"

namespace station {
namespace {

using test::Clock;
using namespace std::chrono_literals;

constexpr std::int64_t kMicros = 1000000;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// ---- Durations and values ----

TEST(AlertWords, DurationsReadAndWritten) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"90s", 90},
      {"10m", 600},
      {"2h", 7200},
      {"1d", 86400},
      {"1h30m", 5400},
      {"0s", 0},
      {"1d2h3m4s", 93784},
      {"", std::nullopt},
      {"10", std::nullopt},
      {"m", std::nullopt},
      {"1m1h", std::nullopt},
      {"1h1h", std::nullopt},
      {"-5m", std::nullopt},
      {"5 m", std::nullopt},
      {"1.5h", std::nullopt},
      {"5M", std::nullopt},
      {"99999999d", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDuration(c.text), c.seconds) << "'" << c.text << "'";
    if (c.seconds && !c.text.empty() && c.text != "90s") {
      EXPECT_EQ(FormatDuration(*c.seconds), c.text);
    }
  }
  EXPECT_EQ(FormatDuration(90), "1m30s");
  EXPECT_EQ(ParseDuration(FormatDuration(123456)), 123456);
}

TEST(AlertWords, ValuesAsPeopleReadThem) {
  struct Case {
    AlertQuantity quantity;
    std::int64_t micros;
    std::string text;
  };
  const Case cases[] = {
      {AlertQuantity::kTemperature, 30 * kMicros, "30 °C"}, {AlertQuantity::kTemperature, 27500000, "27.5 °C"},
      {AlertQuantity::kTemperature, -3750000, "-3.75 °C"},  {AlertQuantity::kHumidity, 55 * kMicros, "55 %"},
      {AlertQuantity::kTemperature, 27504999, "27.5 °C"},   {AlertQuantity::kTemperature, 27505000, "27.51 °C"},
      {AlertQuantity::kTemperature, -3755000, "-3.76 °C"},  {AlertQuantity::kDewPoint, -4000, "0 °C"},
      {AlertQuantity::kDewPoint, 9996000, "10 °C"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatQuantityValue(c.quantity, c.micros), c.text) << c.micros;
}

// ---- Rules from the command line ----

TEST(AlertRuleWords, RulesAsWritten) {
  AlertRuleWords parsed = ParseAlertRuleWords(
      Words("--data /srv/d /r/abc temperature above 30 --for 10m --clear 28 --webhook https://ntfy.sh/room --plain "
            "--mail ops@example.org --webhook http://10.0.0.5:9093/hook"));
  ASSERT_TRUE(parsed.rule) << parsed.error;
  EXPECT_EQ(parsed.dataFolder, "/srv/d");
  AlertRule expected;
  expected.stationKey = "/r/abc";
  expected.kind = AlertKind::kAbove;
  expected.quantity = AlertQuantity::kTemperature;
  expected.limitMicros = 30 * kMicros;
  expected.clearMicros = 28 * kMicros;
  expected.forSeconds = 600;
  expected.name = "TemperatureAbove";
  expected.targets = {{AlertTarget::Kind::kWebhook, "https://ntfy.sh/room", true},
                      {AlertTarget::Kind::kMail, "ops@example.org", false},
                      {AlertTarget::Kind::kWebhook, "http://10.0.0.5:9093/hook", false}};
  EXPECT_EQ(*parsed.rule, expected);
  EXPECT_EQ(DescribeRule(*parsed.rule), "temperature above 30 °C for 10m, clears at 28 °C");

  struct Case {
    std::string words;
    AlertKind kind;
    AlertQuantity quantity;
    std::int64_t limit, forSeconds;
    std::string name, description;
  };
  const Case cases[] = {
      {"--data d /r/a silent --mail a@b.c", AlertKind::kSilence, AlertQuantity::kTemperature, 0, 300, "StationSilent",
       "no report for 5m"},
      {"/r/a silent --for 1h --data d --mail a@b.c", AlertKind::kSilence, AlertQuantity::kTemperature, 0, 3600,
       "StationSilent", "no report for 1h"},
      {"--data d /r/a humidity below 20.5 --mail a@b.c", AlertKind::kBelow, AlertQuantity::kHumidity, 20500000, 0,
       "HumidityBelow", "humidity below 20.5 %"},
      {"--data d /r/a dewpoint above -2 --name Condensation --mail a@b.c", AlertKind::kAbove, AlertQuantity::kDewPoint,
       -2 * kMicros, 0, "Condensation", "dew point above -2 °C"},
  };
  for (const auto& c : cases) {
    AlertRuleWords r = ParseAlertRuleWords(Words(c.words));
    ASSERT_TRUE(r.rule) << c.words << ": " << r.error;
    EXPECT_EQ(r.rule->kind, c.kind) << c.words;
    if (c.kind != AlertKind::kSilence) {
      EXPECT_EQ(r.rule->quantity, c.quantity) << c.words;
    }
    EXPECT_EQ(r.rule->limitMicros, c.limit) << c.words;
    EXPECT_EQ(r.rule->forSeconds, c.forSeconds) << c.words;
    EXPECT_EQ(r.rule->name, c.name) << c.words;
    EXPECT_EQ(DescribeRule(*r.rule), c.description) << c.words;
  }
}

TEST(AlertRuleWords, MistakesAreNamed) {
  struct Case {
    std::string words, error;
  };
  const Case cases[] = {
      {"/r/a temperature above 30 --mail a@b.c", "--data"},
      {"--data d /r/a --mail a@b.c", "STATION and what to watch"},
      {"--data d r/a silent --mail a@b.c", "r/a is not a station (its key"},
      {"--data d /r/%zz silent --mail a@b.c", "is not a station (its key"},
      {"--data d /r/a pressure above 3 --mail a@b.c", "not something to watch: pressure"},
      {"--data d /r/a temperature over 30 --mail a@b.c", "above or below, not over"},
      {"--data d /r/a temperature above --mail a@b.c", "above|below VALUE"},
      {"--data d /r/a temperature above 30x --mail a@b.c", "not a temperature a meter can give: 30x"},
      {"--data d /r/a temperature above 200 --mail a@b.c", "not a temperature a meter can give: 200"},
      {"--data d /r/a humidity above 110 --mail a@b.c", "not a humidity"},
      {"--data d /r/a temperature above 30 --clear 31 --mail a@b.c", "at or below"},
      {"--data d /r/a humidity below 30 --clear 25 --mail a@b.c", "at or above"},
      {"--data d /r/a temperature above 30 --clear x --mail a@b.c", "a meter can give: x"},
      {"--data d /r/a temperature above 30 --for 10 --mail a@b.c", "not a duration such as 90s, 10m or 2h: 10"},
      {"--data d /r/a temperature above 30 --for 31d --mail a@b.c", "at most 30d"},
      {"--data d /r/a temperature above 30 --for 1m --for 2m --mail a@b.c", "--for is given once"},
      {"--data d /r/a silent --for 30s --mail a@b.c", "at least 2m"},
      {"--data d /r/a silent 5m --mail a@b.c", "takes no value"},
      {"--data d /r/a silent --clear 3 --mail a@b.c", "--clear is for rules on a value"},
      {"--data d /r/a temperature above 30", "needs a target"},
      {"--data d /r/a temperature above 30 --plain --mail a@b.c", "--plain follows the --webhook"},
      {"--data d /r/a temperature above 30 --mail a@b.c --plain", "--plain follows the --webhook"},
      {"--data d /r/a temperature above 30 --webhook ftp://h/x", "not a webhook URL"},
      {"--data d /r/a temperature above 30 --webhook http://", "not a webhook URL"},
      {"--data d /r/a temperature above 30 --webhook http://:80/x", "not a webhook URL"},
      {"--data d /r/a temperature above 30 --webhook ntfy.sh/room", "not a webhook URL"},
      {"--data d /r/a temperature above 30 --mail ops", "not a mail address"},
      {"--data d /r/a temperature above 30 --mail ops@", "not a mail address"},
      {"--data d /r/a temperature above 30 --mail a@b@c", "not a mail address"},
      {"--data d /r/a temperature above 30 --mail <a@b.c>", "not a mail address"},
      {"--data d /r/a temperature above 30 --mail a@b..c", "not a mail address"},
      {"--data d /r/a temperature above 30 --mail a@b.c --colour red", "unknown option --colour"},
      {"--data d /r/a temperature above 30 --mail", "--mail needs a value"},
  };
  for (const auto& c : cases) {
    AlertRuleWords r = ParseAlertRuleWords(Words(c.words));
    EXPECT_FALSE(r.rule) << c.words;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.words << " gave: " << r.error;
  }
  // Words that hold a line break or a control character never become a name or a target.
  EXPECT_FALSE(ParseAlertRuleWords({"--data", "d", "/r/a", "silent", "--name", "a\nb", "--mail", "a@b.c"}).rule);
  EXPECT_FALSE(ParseAlertRuleWords({"--data", "d", "/r/a", "silent", "--mail", "a@b.c\r\nRCPT TO:<x@y>"}).rule);
  EXPECT_FALSE(ParseAlertRuleWords({"--data", "d", "/r/a", "silent", "--webhook", "http://h/a b"}).rule);
}

TEST(AlertRuleWords, NamesRoundTrip) {
  for (auto q : {AlertQuantity::kTemperature, AlertQuantity::kHumidity, AlertQuantity::kDewPoint}) {
    EXPECT_EQ(ParseQuantityName(QuantityName(q)), q);
  }
  for (auto k : {AlertKind::kAbove, AlertKind::kBelow, AlertKind::kSilence}) EXPECT_EQ(ParseKindName(KindName(k)), k);
  for (auto s : {AlertStatus::kOk, AlertStatus::kPending, AlertStatus::kFiring}) {
    EXPECT_EQ(ParseStatusName(StatusName(s)), s);
  }
  EXPECT_FALSE(ParseStatusName("Firing"));
}

// ---- States ----

AlertRule Threshold(AlertKind kind, AlertQuantity quantity, double limit, std::int64_t forSeconds = 0,
                    std::optional<double> clear = std::nullopt) {
  AlertRule rule;
  rule.stationKey = "/r/abc";
  rule.kind = kind;
  rule.quantity = quantity;
  rule.limitMicros = std::llround(limit * kMicros);
  if (clear) rule.clearMicros = std::llround(*clear * kMicros);
  rule.forSeconds = forSeconds;
  rule.name = DefaultRuleName(rule);
  return rule;
}

AlertRule Silence(std::int64_t seconds) {
  AlertRule rule;
  rule.stationKey = "/r/abc";
  rule.kind = AlertKind::kSilence;
  rule.forSeconds = seconds;
  rule.name = DefaultRuleName(rule);
  return rule;
}

enum class Expect { kNone, kFiring, kResolved };

struct Step {
  bool tick;                // a clock tick (silence) instead of a reading
  std::int64_t time;        // the reading's time, or the tick's now
  double temperature = 20;  // a reading's values; for a tick, temperature is the last heard time
  double humidity = 50;
  AlertStatus status;
  Expect event = Expect::kNone;
  std::int64_t since = 0;  // the event's since, when there is one
};

Step Reading(std::int64_t time, double temperature, AlertStatus status, Expect event = Expect::kNone,
             std::int64_t since = 0, double humidity = 50) {
  return {false, time, temperature, humidity, status, event, since};
}
Step Tick(std::int64_t now, std::int64_t lastHeard, AlertStatus status, Expect event = Expect::kNone,
          std::int64_t since = 0) {
  return {true, now, static_cast<double>(lastHeard), 0, status, event, since};
}

Measurement At(double temperature, double humidity) {
  return {std::llround(temperature * kMicros), std::llround(humidity * kMicros)};
}

using S = AlertStatus;
using E = Expect;

TEST(AlertStates, Transitions) {
  struct Case {
    std::string name;
    AlertRule rule;
    std::vector<Step> steps;
  };
  const AlertRule above30 = Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30);
  const Case cases[] = {
      {"a crossing fires at the first reading, once, and resolves once",
       above30,
       {Reading(0, 25, S::kOk), Reading(60, 31, S::kFiring, E::kFiring, 60), Reading(120, 32, S::kFiring),
        Reading(180, 30.5, S::kFiring), Reading(240, 29, S::kOk, E::kResolved, 60), Reading(300, 29, S::kOk)}},
      {"the limit itself is not past it",
       above30,
       {Reading(0, 30, S::kOk), Reading(60, 30.01, S::kFiring, E::kFiring, 60),
        Reading(120, 30, S::kOk, E::kResolved, 60)}},
      {"a duration waits for the crossing to last",
       Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 600),
       {Reading(0, 31, S::kPending), Reading(300, 31, S::kPending), Reading(599, 35, S::kPending),
        Reading(600, 31, S::kFiring, E::kFiring, 0), Reading(660, 31, S::kFiring),
        Reading(720, 30, S::kOk, E::kResolved, 0)}},
      {"a crossing shorter than the duration never fires",
       Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 600),
       {Reading(0, 31, S::kPending), Reading(300, 29, S::kOk), Reading(360, 31, S::kPending),
        Reading(900, 31, S::kPending), Reading(959, 31, S::kPending), Reading(960, 31, S::kFiring, E::kFiring, 360)}},
      {"without a clear value a wavering reading flaps",
       above30,
       {Reading(0, 30.1, S::kFiring, E::kFiring, 0), Reading(60, 29.9, S::kOk, E::kResolved, 0),
        Reading(120, 30.1, S::kFiring, E::kFiring, 120), Reading(180, 29.9, S::kOk, E::kResolved, 120)}},
      {"a clear value holds a wavering reading until it is reached",
       Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 0, 28),
       {Reading(0, 30.1, S::kFiring, E::kFiring, 0), Reading(60, 29.9, S::kFiring), Reading(120, 30.1, S::kFiring),
        Reading(180, 28.01, S::kFiring), Reading(240, 28, S::kOk, E::kResolved, 0), Reading(300, 29.9, S::kOk),
        Reading(360, 30.1, S::kFiring, E::kFiring, 360)}},
      {"a clear value does not hold a pending rule",
       Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 300, 28),
       {Reading(0, 31, S::kPending), Reading(60, 29.9, S::kOk), Reading(120, 31, S::kPending),
        Reading(420, 31, S::kFiring, E::kFiring, 120), Reading(480, 29, S::kFiring),
        Reading(540, 27, S::kOk, E::kResolved, 120)}},
      {"below with a clear value above the limit",
       Threshold(AlertKind::kBelow, AlertQuantity::kHumidity, 30, 0, 35),
       {Reading(0, 20, S::kOk, E::kNone, 0, 31), Reading(60, 20, S::kFiring, E::kFiring, 60, 29),
        Reading(120, 20, S::kFiring, E::kNone, 0, 34.99), Reading(180, 20, S::kOk, E::kResolved, 60, 35)}},
      {"dew point, and a reading without one changes nothing",
       Threshold(AlertKind::kAbove, AlertQuantity::kDewPoint, 15),
       {Reading(0, 25, S::kOk, E::kNone, 0, 50), Reading(60, 25, S::kFiring, E::kFiring, 60, 60),
        Reading(120, 25, S::kFiring, E::kNone, 0, 0), Reading(180, 25, S::kOk, E::kResolved, 60, 40)}},
      {"a reading older than the state's start is an import and changes nothing",
       above30,
       {Reading(600, 31, S::kFiring, E::kFiring, 600), Reading(100, 20, S::kFiring),
        Reading(660, 20, S::kOk, E::kResolved, 600), Reading(200, 35, S::kOk)}},
      {"threshold rules do not move on the clock",
       above30,
       {Tick(1000, 0, S::kOk), Reading(1000, 31, S::kFiring, E::kFiring, 1000), Tick(5000, 1000, S::kFiring)}},
      {"silence fires when reports stop and resolves on the next report",
       Silence(300),
       {Reading(0, 20, S::kOk), Tick(15, 0, S::kOk), Tick(299, 0, S::kOk), Tick(300, 0, S::kFiring, E::kFiring, 0),
        Tick(315, 0, S::kFiring), Tick(3600, 0, S::kFiring), Reading(4000, 20, S::kOk, E::kResolved, 0),
        Tick(4015, 4000, S::kOk), Tick(4299, 4000, S::kOk), Tick(4300, 4000, S::kFiring, E::kFiring, 4000)}},
      {"silence: a tick that saw an older report than the last resolution changes nothing",
       Silence(300),
       {Tick(300, 0, S::kFiring, E::kFiring, 0), Reading(400, 20, S::kOk, E::kResolved, 0), Tick(800, 100, S::kOk)}},
  };
  for (const auto& c : cases) {
    AlertState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      AlertStep next = s.tick ? StepOnTick(c.rule, state, s.time, static_cast<std::int64_t>(s.temperature))
                              : StepOnReading(c.rule, state, s.time, At(s.temperature, s.humidity));
      std::string where = c.name + ", step " + std::to_string(i + 1);
      EXPECT_EQ(next.state.status, s.status) << where;
      Expect got = !next.event ? E::kNone : next.event->kind == AlertEvent::Kind::kFiring ? E::kFiring : E::kResolved;
      EXPECT_EQ(got, s.event) << where;
      if (next.event) {
        EXPECT_EQ(next.event->since, s.since) << where;
        EXPECT_EQ(next.event->time, s.time) << where;
        if (c.rule.kind == AlertKind::kSilence) {
          EXPECT_FALSE(next.event->valueMicros) << where;
        } else {
          EXPECT_EQ(next.event->valueMicros, QuantityMicros(c.rule.quantity, At(s.temperature, s.humidity))) << where;
        }
      }
      state = next.state;
    }
  }
}

// Whatever the readings, an event comes exactly when the state enters or leaves firing, and the
// events alternate firing, resolved, firing...
TEST(AlertStates, AnEventOnlyForAChange) {
  const AlertRule rules[] = {
      Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30),
      Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 180, 29),
      Threshold(AlertKind::kBelow, AlertQuantity::kHumidity, 40, 60),
      Threshold(AlertKind::kAbove, AlertQuantity::kDewPoint, 18, 0, 17.5),
      Silence(180),
  };
  for (const auto& rule : rules) {
    AlertState state;
    std::uint32_t seed = 12345;
    int firings = 0, resolutions = 0;
    std::int64_t time = 0, lastHeard = 0;
    for (int i = 0; i < 5000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      bool tick = (seed >> 28) < 14;  // gaps between readings long enough for silence
      time += tick ? 15 : 60;
      double temperature = 28 + static_cast<double>((seed >> 8) % 400) / 100.0;  // 28 to 32
      double humidity = 35 + static_cast<double>((seed >> 16) % 1000) / 100.0;   // 35 to 45
      AlertStep next =
          tick ? StepOnTick(rule, state, time, lastHeard) : StepOnReading(rule, state, time, At(temperature, humidity));
      if (!tick) lastHeard = time;
      bool entered = next.state.status == S::kFiring && state.status != S::kFiring;
      bool left = next.state.status != S::kFiring && state.status == S::kFiring;
      ASSERT_EQ(next.event.has_value(), entered || left) << rule.name << " at " << i;
      if (entered) {
        ASSERT_EQ(next.event->kind, AlertEvent::Kind::kFiring);
      }
      if (left) {
        ASSERT_EQ(next.event->kind, AlertEvent::Kind::kResolved);
      }
      if (next.event) (next.event->kind == AlertEvent::Kind::kFiring ? firings : resolutions)++;
      ASSERT_LE(firings - resolutions, 1);
      ASSERT_GE(firings - resolutions, 0);
      state = next.state;
    }
    EXPECT_GT(firings, 0) << rule.name;  // the sequence really crossed
  }
}

// The store keeps a state as its status's name and two numbers; what is read back after a restart
// goes on as if nothing happened: a firing rule stays firing without a second announcement.
TEST(AlertStates, ARestartKeepsFiringStates) {
  struct Saved {
    std::string status;
    std::int64_t since, value;
  };
  auto save = [](const AlertState& s) { return Saved{std::string(StatusName(s.status)), s.since, s.valueMicros}; };
  auto load = [](const Saved& s) { return AlertState{*ParseStatusName(s.status), s.since, s.value}; };

  AlertRule hot = Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 120, 28);
  AlertState state = StepOnReading(hot, {}, 0, At(31, 50)).state;
  state = StepOnReading(hot, state, 120, At(32, 50)).state;
  ASSERT_EQ(state.status, S::kFiring);
  AlertState restarted = load(save(state));
  EXPECT_EQ(restarted, state);
  AlertStep after = StepOnReading(hot, restarted, 180, At(29, 50));
  EXPECT_EQ(after.state.status, S::kFiring);
  EXPECT_FALSE(after.event);
  AlertStep resolved = StepOnReading(hot, load(save(after.state)), 240, At(27, 50));
  ASSERT_TRUE(resolved.event);
  EXPECT_EQ(resolved.event->since, 0);  // the episode began before the restart
  EXPECT_EQ(resolved.event->time - resolved.event->since, 240);

  AlertRule silent = Silence(300);
  AlertState quiet = StepOnTick(silent, {}, 400, 0).state;
  ASSERT_EQ(quiet.status, S::kFiring);
  AlertStep tickAfter = StepOnTick(silent, load(save(quiet)), 1000, 0);
  EXPECT_EQ(tickAfter.state, quiet);
  EXPECT_FALSE(tickAfter.event);
}

// ---- Messages ----

TimeZone Zone(const std::string& name) {
  auto zone = TimeZone::FromTzif(test::ReadFileBytes("/usr/share/zoneinfo/" + name));
  if (!zone) throw std::runtime_error("no zone " + name);
  return *zone;
}

const std::int64_t kJan3 = SecondsFromCivil({2027, 1, 3, 9, 2, 0});  // 10:02 in Berlin

AlertNotice HotNotice(AlertEvent::Kind kind) {
  AlertNotice notice;
  notice.ruleId = 7;
  notice.rule = Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30, 600, 28);
  notice.stationId = "3f9a0c12be";
  notice.stationName = "Server room";
  notice.event = {kind, kind == AlertEvent::Kind::kFiring ? kJan3 + 600 : kJan3 + 3900, kJan3,
                  kind == AlertEvent::Kind::kFiring ? 31200000 : 27900000};
  notice.publicUrl = "https://station.example.org/";
  return notice;
}

AlertNotice SilentNotice(AlertEvent::Kind kind) {
  AlertNotice notice;
  notice.ruleId = 8;
  notice.rule = Silence(300);
  notice.stationId = "0a1b2c3d4e";
  notice.stationName = "Cellar";
  notice.event = {kind, kind == AlertEvent::Kind::kFiring ? kJan3 + 300 : kJan3 + 720, kJan3, std::nullopt};
  return notice;
}

TEST(AlertMessages, AlertmanagerWebhookShape) {
  struct Case {
    AlertNotice notice;
    std::string status, endsAt, summary;
    std::vector<std::string> inDescription;
    std::string quantity;  // empty: no quantity label
    std::string link;
  };
  const Case cases[] = {
      {HotNotice(AlertEvent::Kind::kFiring),
       "firing",
       "0001-01-01T00:00:00Z",
       "Server room: temperature 31.2 °C, above 30 °C",
       {"is 31.2 °C, above the limit of 30 °C since 2027-01-03 10:02 +01:00",
        "temperature above 30 °C for 10m, clears at 28 °C", "https://station.example.org/station/3f9a0c12be"},
       "temperature",
       "https://station.example.org/station/3f9a0c12be"},
      {HotNotice(AlertEvent::Kind::kResolved),
       "resolved",
       "2027-01-03T10:07:00Z",
       "Server room: temperature back to 27.9 °C",
       {"is 27.9 °C again, after 1h5m above 30 °C (from 2027-01-03 10:02 +01:00 to 2027-01-03 11:07 +01:00)"},
       "temperature",
       "https://station.example.org/station/3f9a0c12be"},
      {SilentNotice(AlertEvent::Kind::kFiring),
       "firing",
       "0001-01-01T00:00:00Z",
       "Cellar: no report for 5m",
       {"No report from Cellar since 2027-01-03 10:02 +01:00."},
       "",
       ""},
      {SilentNotice(AlertEvent::Kind::kResolved),
       "resolved",
       "2027-01-03T09:14:00Z",
       "Cellar: reporting again",
       {"Cellar reports again, after 12m without a report"},
       "",
       ""},
  };
  TimeZone berlin = Zone("Europe/Berlin");
  for (const auto& c : cases) {
    nlohmann::json body = nlohmann::json::parse(WebhookJson(c.notice, berlin));
    EXPECT_EQ(body["version"], "4");
    EXPECT_EQ(body["status"], c.status);
    EXPECT_EQ(body["receiver"], "dewlark-station");
    EXPECT_EQ(body["externalURL"], c.notice.publicUrl);
    EXPECT_EQ(body["groupLabels"],
              (nlohmann::json{{"alertname", c.notice.rule.name}, {"station", c.notice.stationId}}));
    // The key is the right to report: no part of a notification names it.
    EXPECT_EQ(WebhookJson(c.notice, berlin).find(c.notice.rule.stationKey), std::string::npos);
    ASSERT_EQ(body["alerts"].size(), 1u);
    const nlohmann::json& alert = body["alerts"][0];
    EXPECT_EQ(alert["status"], c.status);
    EXPECT_EQ(body["commonLabels"], alert["labels"]);
    EXPECT_EQ(body["commonAnnotations"], alert["annotations"]);
    const nlohmann::json& labels = alert["labels"];
    EXPECT_EQ(labels["alertname"], c.notice.rule.name);
    EXPECT_EQ(labels["station"], c.notice.stationId);
    EXPECT_EQ(labels["station_name"], c.notice.stationName);
    EXPECT_EQ(labels["severity"], "warning");
    EXPECT_EQ(labels["rule"], std::to_string(c.notice.ruleId));
    EXPECT_EQ(labels.contains("quantity"), !c.quantity.empty());
    if (!c.quantity.empty()) {
      EXPECT_EQ(labels["quantity"], c.quantity);
    }
    EXPECT_EQ(alert["annotations"]["summary"], c.summary);
    std::string description = alert["annotations"]["description"];
    for (const auto& part : c.inDescription) EXPECT_NE(description.find(part), std::string::npos) << description;
    EXPECT_EQ(alert["startsAt"], "2027-01-03T09:02:00Z");
    EXPECT_EQ(alert["endsAt"], c.endsAt);
    EXPECT_EQ(alert["generatorURL"], c.link);
    std::string fingerprint = alert["fingerprint"];
    EXPECT_EQ(fingerprint.size(), 16u);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // One rule's firing and resolution share a fingerprint; another rule's differs.
  EXPECT_EQ(NoticeFingerprint(HotNotice(AlertEvent::Kind::kFiring)),
            NoticeFingerprint(HotNotice(AlertEvent::Kind::kResolved)));
  EXPECT_NE(NoticeFingerprint(HotNotice(AlertEvent::Kind::kFiring)),
            NoticeFingerprint(SilentNotice(AlertEvent::Kind::kFiring)));
}

TEST(AlertMessages, AnyStationNameSurvivesTheJson) {
  TimeZone utc;
  const std::string names[] = {"Lab \"B\"", "C:\\temp",    "Keller\tnord",
                               "Gewölbe ☃", "line\nbreak", std::string("nul\0x", 5)};
  for (const std::string& name : names) {
    AlertNotice notice = HotNotice(AlertEvent::Kind::kFiring);
    notice.stationName = name;
    nlohmann::json body = nlohmann::json::parse(WebhookJson(notice, utc));
    EXPECT_EQ(body["alerts"][0]["labels"]["station_name"], name);
    EXPECT_EQ(body["alerts"][0]["labels"]["station"], notice.stationId);
  }
}

TEST(AlertMessages, PlainTextWithTitle) {
  TimeZone berlin = Zone("Europe/Berlin");
  PlainMessage firing = PlainText(HotNotice(AlertEvent::Kind::kFiring), berlin);
  EXPECT_EQ(firing.title, "Firing: Server room: temperature 31.2 °C, above 30 °C");
  EXPECT_NE(firing.body.find("since 2027-01-03 10:02 +01:00"), std::string::npos);
  EXPECT_NE(firing.body.find("https://station.example.org/station/3f9a0c12be"), std::string::npos);
  EXPECT_EQ(PlainText(SilentNotice(AlertEvent::Kind::kResolved), berlin).title, "Resolved: Cellar: reporting again");

  AlertNotice test = SilentNotice(AlertEvent::Kind::kFiring);
  test.test = true;
  PlainMessage tested = PlainText(test, berlin);
  EXPECT_EQ(tested.title.rfind("Firing: Test: Cellar", 0), 0u) << tested.title;
  EXPECT_NE(tested.body.find("This is a test"), std::string::npos);

  AlertNotice injected = HotNotice(AlertEvent::Kind::kFiring);
  injected.stationName = "Room\r\nX-Priority: 5";
  PlainMessage safe = PlainText(injected, berlin);
  EXPECT_EQ(safe.title.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(safe.title.find("Room  X-Priority: 5"), std::string::npos);
}

TEST(AlertMessages, EachWebhookTargetGetsItsForm) {
  TimeZone berlin = Zone("Europe/Berlin");
  AlertNotice notice = HotNotice(AlertEvent::Kind::kResolved);
  WebhookRequest json = WebhookRequestFor(notice, berlin, false);
  EXPECT_EQ(json.contentType, "application/json");
  EXPECT_EQ(nlohmann::json::parse(json.body)["status"], "resolved");
  EXPECT_TRUE(json.headers.empty());
  WebhookRequest plain = WebhookRequestFor(notice, berlin, true);
  EXPECT_EQ(plain.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(plain.body, PlainText(notice, berlin).body);
  EXPECT_EQ(plain.headers, std::vector<std::string>{"Title: Resolved: Server room: temperature back to 27.9 °C"});
}

TEST(AlertMessages, PageLinks) {
  struct Case {
    std::string publicUrl, id, link;
  };
  const Case cases[] = {
      {"https://h.example", "3f9a0c12be", "https://h.example/station/3f9a0c12be"},
      {"https://h.example/station-root//", "3f9a0c12be", "https://h.example/station-root/station/3f9a0c12be"},
      {"http://10.0.0.2:8080", "a b", "http://10.0.0.2:8080/station/a%20b"},
      {"http://h", "/ö-_.!~*'()", "http://h/station/%2F%C3%B6-_.!~*'()"},
      {"", "3f9a0c12be", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StationPageLink(c.publicUrl, c.id), c.link) << c.id;
}

TEST(AlertMessages, MailDates) {
  struct Case {
    std::int64_t time;
    std::string zone, date;
  };
  const Case cases[] = {
      {0, "UTC", "Thu, 01 Jan 1970 00:00:00 +0000"},
      {SecondsFromCivil({2027, 1, 3, 4, 0, 0}), "Europe/Berlin", "Sun, 03 Jan 2027 05:00:00 +0100"},
      {SecondsFromCivil({2026, 7, 1, 12, 0, 0}), "Europe/Berlin", "Wed, 01 Jul 2026 14:00:00 +0200"},
      {SecondsFromCivil({2027, 1, 3, 4, 0, 0}), "America/New_York", "Sat, 02 Jan 2027 23:00:00 -0500"},
      {SecondsFromCivil({2026, 3, 1, 0, 0, 0}), "Asia/Kolkata", "Sun, 01 Mar 2026 05:30:00 +0530"},
      {-1, "UTC", "Wed, 31 Dec 1969 23:59:59 +0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(MailDate(c.time, Zone(c.zone)), c.date) << c.zone;
}

std::string Unbase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

struct ParsedMail {
  std::vector<std::pair<std::string, std::string>> headers;  // unfolded
  std::string body;
  bool crlfOnly = true;
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return "(none)";
  }
};

ParsedMail ParseMail(const std::string& message) {
  ParsedMail mail;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) mail.crlfOnly = false;
    if (message[i] == '\r' && (i + 1 == message.size() || message[i + 1] != '\n')) mail.crlfOnly = false;
  }
  std::size_t end = message.find("\r\n\r\n");
  std::string head = message.substr(0, end);
  mail.body = end == std::string::npos ? "" : message.substr(end + 4);
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t lineEnd = head.find("\r\n", start);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    std::string line = head.substr(start, lineEnd - start);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !mail.headers.empty()) {
      mail.headers.back().second += line;
    } else {
      std::size_t colon = line.find(": ");
      mail.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
    }
    start = lineEnd + 2;
  }
  return mail;
}

// The subject's RFC 2047 words decoded back to UTF-8.
std::string DecodeSubject(const std::string& subject) {
  if (subject.find("=?UTF-8?B?") == std::string::npos) return subject;
  std::string out;
  std::size_t at = 0;
  while ((at = subject.find("=?UTF-8?B?", at)) != std::string::npos) {
    std::size_t end = subject.find("?=", at + 10);
    out += Unbase64(subject.substr(at + 10, end - at - 10));
    at = end + 2;
  }
  return out;
}

TEST(AlertMessages, MailMessage) {
  TimeZone berlin = Zone("Europe/Berlin");
  struct Case {
    std::string stationName;
  };
  const Case cases[] = {{"Server room"},
                        {"Gewölbekeller unter der alten Brauerei, Nordflügel ☃ mit einem sehr langen Namen"},
                        {"Room\r\nBcc: everyone@example.org"},
                        {"Room\nSubject: free money"}};
  for (const auto& c : cases) {
    AlertNotice notice = HotNotice(AlertEvent::Kind::kFiring);
    notice.stationName = c.stationName;
    std::string message = MailMessage(notice, berlin, "station@example.org", {"ops@example.org", "me@example.net"});
    ParsedMail mail = ParseMail(message);
    EXPECT_TRUE(mail.crlfOnly) << c.stationName;
    std::vector<std::string> names;
    for (const auto& [n, v] : mail.headers) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                               "Content-Type", "Content-Transfer-Encoding"}))
        << c.stationName;
    EXPECT_EQ(mail.Header("From"), "station@example.org");
    EXPECT_EQ(mail.Header("To"), "ops@example.org, me@example.net");
    EXPECT_EQ(mail.Header("Date"), "Sun, 03 Jan 2027 10:12:00 +0100");
    EXPECT_EQ(mail.Header("MIME-Version"), "1.0");
    EXPECT_EQ(mail.Header("Content-Type"), "text/plain; charset=utf-8");
    std::string id = mail.Header("Message-ID");
    EXPECT_TRUE(id.starts_with("<") && id.ends_with("@example.org>")) << id;
    PlainMessage plain = PlainText(notice, berlin);
    EXPECT_EQ(DecodeSubject(mail.Header("Subject")), plain.title) << c.stationName;
    std::string body = Unbase64(mail.body);
    std::string expectedBody;
    for (char ch : plain.body) {
      if (ch == '\n') expectedBody += '\r';
      expectedBody += ch;
    }
    EXPECT_EQ(body, expectedBody);
    std::size_t line = 0;
    for (std::size_t at = 0; at < message.size(); at = line + 2) {
      line = message.find("\r\n", at);
      if (line == std::string::npos) break;
      EXPECT_LE(line - at, 76u) << "a line too long in " << c.stationName;
    }
  }
  // Every attempt at one notice is the same message, so a receiver can drop a second copy; the
  // resolution is another message.
  AlertNotice firing = HotNotice(AlertEvent::Kind::kFiring);
  std::string id1 = ParseMail(MailMessage(firing, berlin, "s@example.org", {"a@b.c"})).Header("Message-ID");
  std::string id2 = ParseMail(MailMessage(firing, berlin, "s@example.org", {"a@b.c"})).Header("Message-ID");
  std::string id3 = ParseMail(MailMessage(HotNotice(AlertEvent::Kind::kResolved), berlin, "s@example.org", {"a@b.c"}))
                        .Header("Message-ID");
  EXPECT_EQ(id1, id2);
  EXPECT_NE(id1, id3);
}

// ---- The retry schedule and the queue's bound ----

TEST(DeliverySchedule, BackOffAndGivingUp) {
  DeliveryPolicy policy;
  struct Delay {
    int failures;
    std::int64_t seconds;
  };
  const Delay delays[] = {{1, 10}, {2, 20}, {3, 40}, {4, 80}, {9, 2560}, {10, 3600}, {11, 3600}, {500, 3600}};
  for (const auto& d : delays) EXPECT_EQ(RetryDelay(policy, d.failures), d.seconds) << d.failures;

  struct After {
    std::int64_t queuedAt, now;
    int failures;
    bool drop;
    std::int64_t next;
  };
  const After afters[] = {
      {1000, 1000, 1, false, 1010},    {1000, 1030, 3, false, 1070},    {1000, 50000, 20, false, 53600},
      {1000, 86000, 30, false, 87400}, {1000, 87399, 31, false, 87400}, {1000, 87400, 32, true, 0},
      {1000, 999999, 2, true, 0},
  };
  for (const auto& a : afters) {
    RetryDecision d = AfterFailure(policy, a.queuedAt, a.failures, a.now);
    EXPECT_EQ(d.drop, a.drop) << a.now;
    if (!a.drop) {
      EXPECT_EQ(d.nextAttempt, a.next) << a.now;
    }
  }
  // All the attempts a receiver that stays down sees: doubling to an hour, for a day, then dropped.
  std::int64_t now = 0;
  int failures = 0;
  std::vector<std::int64_t> attempts;
  for (;;) {
    attempts.push_back(now);
    RetryDecision d = AfterFailure(policy, 0, ++failures, now);
    if (d.drop) break;
    ASSERT_GT(d.nextAttempt, now);
    now = d.nextAttempt;
  }
  EXPECT_EQ(attempts.back(), 86400);
  EXPECT_EQ(attempts[1], 10);
  EXPECT_EQ(attempts[2], 30);
  EXPECT_EQ(attempts.size(), 33u);  // ten while doubling, 22 an hour apart, one at the end of the day
}

TEST(DeliverySchedule, WhatMakesRoomInAFullQueue) {
  DeliveryPolicy policy;
  policy.queueLimit = 4;
  struct Case {
    std::string name;
    std::vector<QueuedNotification> queue;
    std::size_t drop;
  };
  const Case cases[] = {
      {"room left", {{1, 1, "a"}, {2, 1, "a"}, {3, 2, "b"}}, 3},
      {"the oldest of all when nothing is followed", {{5, 1, "a"}, {2, 2, "a"}, {9, 3, "a"}, {4, 4, "a"}}, 1},
      {"an older one followed by its rule's later one to the same target",
       {{1, 1, "a"}, {2, 2, "x"}, {3, 3, "y"}, {4, 2, "x"}},
       1},
      {"the same rule to another target is no follower", {{1, 1, "a"}, {2, 2, "x"}, {3, 2, "y"}, {4, 3, "z"}}, 0},
      {"listed out of order", {{8, 2, "x"}, {3, 2, "x"}, {1, 1, "a"}, {5, 9, "q"}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NotificationToDrop(policy, c.queue), c.drop) << c.name;
}

// ---- Delivery to real receivers ----

NotifierOptions Quick() {
  NotifierOptions options;
  options.connectTimeout = 5s;
  options.totalTimeout = 10s;
  return options;
}

// A port on loopback where nothing listens: bound, then let go.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(Notifier, WebhookBodyArrivesIntact) {
  test::TempFolder folder;
  test::TestCertificate certificate = test::MakeTestCertificate(folder.path());
  std::string body = WebhookJson(HotNotice(AlertEvent::Kind::kFiring), Zone("Europe/Berlin"));
  body += std::string(20000, ' ');  // larger than one packet
  struct Case {
    std::string name;
    bool https;
  };
  for (const Case& c : {Case{"http", false}, Case{"https", true}}) {
    std::vector<std::string> args;
    if (c.https) args = {"--cert", certificate.certFile, "--key", certificate.keyFile};
    test::ScriptServer receiver("webhook_receiver.py", args, folder / c.name);
    NotifierOptions options = Quick();
    options.caFile = certificate.certFile;
    std::string url = std::string(c.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(receiver.port()) +
                      "/hooks/room?token=abc";
    DeliveryResult result = PostWebhook(url, "application/json", body, options, {"Title: Firing: Server room ☃"});
    EXPECT_TRUE(result.delivered) << c.name << ": " << result.reason;
    EXPECT_EQ(result.status, 200);
    auto bodies = receiver.WaitForFiles("body", 1, 10s);
    auto heads = receiver.WaitForFiles("head", 1, 10s);
    ASSERT_EQ(heads.size(), 1u) << c.name;
    EXPECT_EQ(bodies[0], body) << c.name;
    nlohmann::json head = nlohmann::json::parse(heads[0]);
    EXPECT_EQ(head["method"], "POST");
    EXPECT_EQ(head["path"], "/hooks/room?token=abc");
    EXPECT_EQ(head["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(head["headers"]["Title"], "Firing: Server room ☃");
  }
  // Over HTTPS, a certificate that no trusted authority signed is refused, saying so.
  test::ScriptServer untrusted("webhook_receiver.py", {"--cert", certificate.certFile, "--key", certificate.keyFile},
                               folder / "untrusted");
  NotifierOptions systemOnly = Quick();
  DeliveryResult refused =
      PostWebhook("https://127.0.0.1:" + std::to_string(untrusted.port()) + "/", "text/plain", "x", systemOnly);
  EXPECT_FALSE(refused.delivered);
  EXPECT_NE(refused.reason.find("certificate"), std::string::npos) << refused.reason;
  EXPECT_TRUE(untrusted.WaitForFiles("head", 1, 0ms).empty());
}

TEST(Notifier, WebhookFailuresGiveReasons) {
  test::TempFolder folder;
  test::ScriptServer failing("webhook_receiver.py", {"--status", "500"}, folder / "failing");
  test::ScriptServer silent("webhook_receiver.py", {"--hang"}, folder / "silent");
  struct Case {
    std::string name, url, reason;
    long status;
  };
  const Case cases[] = {
      {"an error answer", "http://127.0.0.1:" + std::to_string(failing.port()) + "/", "the receiver answered 500", 500},
      {"no answer within the deadline", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", "timed out", 0},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", "onnect", 0},
      {"a name that does not resolve", "http://no-such-host.invalid/", "resolve", 0},
  };
  NotifierOptions options;
  options.connectTimeout = 2s;
  options.totalTimeout = 2s;
  for (const auto& c : cases) {
    auto start = Clock::now();
    DeliveryResult result = PostWebhook(c.url, "text/plain", "Firing: hot\n", options);
    EXPECT_FALSE(result.delivered) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
    EXPECT_LT(Clock::now() - start, 8s) << c.name << " was not cut off by its deadline";
  }
  EXPECT_EQ(silent.WaitForFiles("head", 1, 5s).size(), 1u);  // the request did reach it
}

void WriteCredentials(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

TEST(Notifier, MailThroughARealRelay) {
  test::TempFolder folder;
  test::TestCertificate certificate = test::MakeTestCertificate(folder.path());
  test::ScriptServer plainRelay("smtp_server.py", {}, folder / "plain");
  test::ScriptServer tlsRelay(
      "smtp_server.py",
      {"--cert", certificate.certFile, "--key", certificate.keyFile, "--user", "station", "--password", "s3cret pass"},
      folder / "tls");
  WriteCredentials(folder / "good", "station\ns3cret pass\n", 0600);
  WriteCredentials(folder / "wrong", "station\nguess\n", 0600);
  NotifierOptions options = Quick();
  options.caFile = certificate.certFile;

  AlertNotice notice = HotNotice(AlertEvent::Kind::kFiring);
  std::vector<std::string> to = {"ops@example.org", "me@example.net"};
  std::string message = MailMessage(notice, Zone("Europe/Berlin"), "station@example.org", to);

  struct Case {
    std::string name;
    test::ScriptServer* relay;
    std::string credentials;
    bool tls;
  };
  const Case cases[] = {
      {"without TLS or login", &plainRelay, "", false},
      {"STARTTLS and a login", &tlsRelay, folder / "good", true},
  };
  for (const auto& c : cases) {
    DeliveryResult result = SendMail("127.0.0.1:" + std::to_string(c.relay->port()), c.credentials,
                                     "station@example.org", to, message, options);
    EXPECT_TRUE(result.delivered) << c.name << ": " << result.reason;
    EXPECT_EQ(result.status, 250) << c.name;
    auto envelopes = c.relay->WaitForFiles("json", 1, 10s);
    auto mails = c.relay->WaitForFiles("eml", 1, 10s);
    ASSERT_EQ(envelopes.size(), 1u) << c.name;
    nlohmann::json envelope = nlohmann::json::parse(envelopes[0]);
    EXPECT_EQ(envelope["mail_from"], "station@example.org");
    EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json(to));
    EXPECT_EQ(envelope["tls"], c.tls) << c.name;
    if (!c.credentials.empty()) {
      EXPECT_EQ(envelope["login"], "station");
    }
    ParsedMail received = ParseMail(mails[0]);
    EXPECT_EQ(received.Header("Subject"), ParseMail(message).Header("Subject"));
    EXPECT_EQ(received.Header("Message-ID"), ParseMail(message).Header("Message-ID"));
    EXPECT_EQ(received.Header("Date"), "Sun, 03 Jan 2027 10:12:00 +0100");
    EXPECT_EQ(received.Header("To"), "ops@example.org, me@example.net");
    EXPECT_EQ(Unbase64(received.body), Unbase64(ParseMail(message).body));
  }

  struct Failure {
    std::string name, hostPort, credentials, reason;
  };
  WriteCredentials(folder / "shared", "station\ns3cret pass\n", 0640);
  WriteCredentials(folder / "everyone", "station\ns3cret pass\n", 0604);
  WriteCredentials(folder / "oneline", "station\n", 0600);
  std::string tls = "127.0.0.1:" + std::to_string(tlsRelay.port());
  const Failure failures[] = {
      {"a wrong password", tls, folder / "wrong", "ogin"},
      {"no login where one is asked", tls, "", "530"},
      {"credentials the group may read", tls, folder / "shared", "mode 0640"},
      {"credentials anyone may read", tls, folder / "everyone", "chmod 600"},
      {"credentials without a password line", tls, folder / "oneline", "second"},
      {"credentials that are not there", tls, folder / "missing", "No such file"},
      {"an unreachable relay", "127.0.0.1:" + std::to_string(ClosedPort()), "", "onnect"},
  };
  for (const auto& f : failures) {
    DeliveryResult result = SendMail(f.hostPort, f.credentials, "station@example.org", to, message, options);
    EXPECT_FALSE(result.delivered) << f.name;
    EXPECT_NE(result.reason.find(f.reason), std::string::npos) << f.name << ": " << result.reason;
  }
  EXPECT_EQ(tlsRelay.WaitForFiles("json", 2, 0ms).size(), 1u);  // none of them got through
}

// The queue at its bound: each change still queues its notifications, the one the policy picks
// makes room, and the drop is counted.
TEST(AlertQueue, StaysWithinItsBound) {
  test::TempFolder folder;
  Store store(folder.path(), Store::Mode::kCreate);
  DeliveryPolicy policy;
  policy.queueLimit = 3;
  Transaction transaction(store);
  ASSERT_TRUE(store.CreateStation("/r/abc", "Lab", true));
  std::int64_t station = store.FindStation("/r/abc")->id;
  AlertRule rule = Threshold(AlertKind::kAbove, AlertQuantity::kTemperature, 30);
  rule.targets = {{AlertTarget::Kind::kWebhook, "http://a.example/", false},
                  {AlertTarget::Kind::kMail, "b@example.org", false}};
  store.AddAlertRule(station, rule, 1000);
  struct QueueStep {
    double temperature;
    std::size_t queued, dropped;
  };
  const QueueStep steps[] = {{31, 2, 0}, {32, 0, 0}, {29, 2, 1}, {29.5, 0, 0}, {33, 2, 2}};
  std::int64_t time = 1000;
  for (const QueueStep& step : steps) {
    time += 60;
    ASSERT_TRUE(store.InsertReading(station, time, Measurement{std::llround(step.temperature * kMicros), 40000000}));
    AlertChanges changes = store.StepAlertsOnReading(
        station, time, Measurement{std::llround(step.temperature * kMicros), 40000000}, policy);
    EXPECT_EQ(changes.queued, step.queued) << step.temperature;
    EXPECT_EQ(changes.dropped, step.dropped) << step.temperature;
  }
  transaction.Commit();
  AlertCounters counters = store.AlertCounts();
  EXPECT_EQ(counters.queued, 3);
  EXPECT_EQ(counters.dropped, 3);
  // Each time the oldest one that a later one for its target follows made room: the first firing
  // of each target (its resolution was queued), then the webhook's resolution (a firing follows).
  std::vector<std::pair<std::string, AlertEvent::Kind>> left;
  for (const QueuedAlert& alert : store.DueAlerts(time, 10)) left.emplace_back(alert.target.address, alert.event.kind);
  EXPECT_EQ(left,
            (std::vector<std::pair<std::string, AlertEvent::Kind>>{{"b@example.org", AlertEvent::Kind::kResolved},
                                                                   {"http://a.example/", AlertEvent::Kind::kFiring},
                                                                   {"b@example.org", AlertEvent::Kind::kFiring}}));
}

// ---- The alerts served: rules added by the command, reports as Dewlark sends them, the real
// serve delivering to real receivers ----

struct AlertedStation {
  std::string key, publicId;
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A station made by add, with one rule added by `alert add` (the rule's words after the key).
AlertedStation AddRuledStation(const std::string& data, const std::vector<std::string>& ruleWords) {
  test::MakeDatabase(data);
  test::CommandResult added = test::RunStation({"add", "--data", data, "Lab"});
  if (added.exitCode != 0) throw std::runtime_error("add failed: " + added.err);
  AlertedStation station{Trimmed(added.out), ""};
  std::vector<std::string> args = {"alert", "add", "--data", data, station.key};
  args.insert(args.end(), ruleWords.begin(), ruleWords.end());
  test::CommandResult rule = test::RunStation(args);
  if (rule.exitCode != 0) throw std::runtime_error("alert add failed: " + rule.err);
  // "ID<TAB>PUBLIC-ID NAME<TAB>...": the station as the rule's owner and its receivers see it.
  std::size_t tab = rule.out.find('\t');
  station.publicId = rule.out.substr(tab + 1, rule.out.find(' ', tab) - tab - 1);
  return station;
}

int Report(int port, const std::string& key, double temperature) {
  return test::Exchange("127.0.0.1", port, BuildReportRequest(key, ::Reading{temperature, 40})).status;
}

std::string WebhookTo(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// The value of the one sample of a metric whose line begins with `prefix`; "" when there is none.
std::string MetricValue(int port, const std::string& prefix) {
  std::string body = test::Get(port, "/metrics").body;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t end = std::min(body.find('\n', at), body.size());
    std::string line = body.substr(at, end - at);
    if (line.starts_with(prefix)) return line.substr(line.rfind(' ') + 1);
    at = end + 1;
  }
  return "";
}

nlohmann::json FirstAlert(const std::string& body) {
  return nlohmann::json::parse(body)["alerts"][0];
}

TEST(ServedAlerts, AThresholdFiresOnceAndResolvesOnce) {
  test::TempFolder folder;
  test::ScriptServer receiver("webhook_receiver.py", {}, folder / "receiver");
  AlertedStation lab =
      AddRuledStation(folder / "data", {"temperature", "above", "30", "--webhook", WebhookTo(receiver.port())});
  test::StationProcess station(folder / "data");
  std::string firingMetric = "dewlark_station_alert_firing{station=\"" + lab.publicId + "\",name=\"Lab\",rule=\"";
  ASSERT_EQ(Report(station.port(), lab.key, 25), 200);
  ASSERT_EQ(Report(station.port(), lab.key, 31.5), 200);
  auto bodies = receiver.WaitForFiles("body", 1, 15s);
  ASSERT_EQ(bodies.size(), 1u) << station.Log();
  EXPECT_EQ(MetricValue(station.port(), firingMetric), "1");
  // Still above, and above again: no change, so nothing is sent.
  ASSERT_EQ(Report(station.port(), lab.key, 32.5), 200);
  ASSERT_EQ(Report(station.port(), lab.key, 31), 200);
  ASSERT_EQ(Report(station.port(), lab.key, 29), 200);
  // Delivered in the order queued: a firing sent while it stayed would come before the resolution.
  bodies = receiver.WaitForFiles("body", 2, 15s);
  ASSERT_EQ(bodies.size(), 2u) << station.Log();
  std::vector<std::string> heads = receiver.WaitForFiles("head", 2, 5s);

  nlohmann::json firing = FirstAlert(bodies[0]), resolved = FirstAlert(bodies[1]);
  EXPECT_EQ(nlohmann::json::parse(bodies[0])["status"], "firing");
  EXPECT_EQ(nlohmann::json::parse(bodies[1])["status"], "resolved");
  EXPECT_EQ(firing["labels"]["station"], lab.publicId);
  EXPECT_EQ(firing["labels"]["station_name"], "Lab");
  EXPECT_EQ(firing["labels"]["alertname"], "TemperatureAbove");
  EXPECT_EQ(firing["annotations"]["summary"], "Lab: temperature 31.5 °C, above 30 °C");
  EXPECT_EQ(firing["endsAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(resolved["annotations"]["summary"], "Lab: temperature back to 29 °C");
  EXPECT_EQ(resolved["startsAt"], firing["startsAt"]);
  EXPECT_NE(resolved["endsAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(resolved["fingerprint"], firing["fingerprint"]);
  EXPECT_EQ(nlohmann::json::parse(heads[0])["headers"]["Content-Type"], "application/json");
  // The key is the right to report: it is in no notification and no line of the log.
  std::string token = lab.key.substr(3);
  for (const auto& text : {bodies[0], bodies[1], heads[0], heads[1], station.Log()}) {
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
  EXPECT_EQ(MetricValue(station.port(), firingMetric), "0");
  EXPECT_EQ(MetricValue(station.port(), "dewlark_station_notifications_sent_total "), "2");
  EXPECT_EQ(MetricValue(station.port(), "dewlark_station_notifications_queued "), "0");
}

// What /api/alerts shows of a rule that fired and resolved: its state and both changes, for all
// stations and for one, and never the station's key.
TEST(ServedAlerts, TheApiShowsRulesStatesAndChanges) {
  test::TempFolder folder;
  test::ScriptServer receiver("webhook_receiver.py", {}, folder / "receiver");
  AlertedStation lab = AddRuledStation(
      folder / "data", {"temperature", "above", "30", "--clear", "28", "--webhook", WebhookTo(receiver.port())});
  test::CommandResult other = test::RunStation({"add", "--data", folder / "data", "Cellar"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  std::string otherKey = Trimmed(other.out);
  ASSERT_EQ(test::RunStation({"alert", "add", "--data", folder / "data", otherKey, "silent", "--name", "CellarQuiet",
                              "--webhook", WebhookTo(receiver.port())})
                .exitCode,
            0);
  test::StationProcess station(folder / "data");
  ASSERT_EQ(Report(station.port(), lab.key, 31.25), 200);
  ASSERT_EQ(receiver.WaitForFiles("body", 1, 15s).size(), 1u) << station.Log();
  auto firing = nlohmann::json::parse(test::Get(station.port(), "/api/alerts?station=" + lab.publicId).body);
  ASSERT_EQ(firing["rules"].size(), 1u) << firing.dump();
  const nlohmann::json& rule = firing["rules"][0];
  EXPECT_EQ(rule["station"], lab.publicId);
  EXPECT_EQ(rule["stationName"], "Lab");
  EXPECT_EQ(rule["name"], "TemperatureAbove");
  EXPECT_EQ(rule["description"], "temperature above 30 °C, clears at 28 °C");
  EXPECT_EQ(rule["state"], "firing");
  EXPECT_EQ(rule["value"], 31.25);
  ASSERT_TRUE(rule["since"].is_string());
  ASSERT_EQ(firing["events"].size(), 1u);
  EXPECT_EQ(firing["events"][0]["kind"], "firing");
  EXPECT_EQ(firing["events"][0]["time"], rule["since"]);

  // Below the limit but above where it clears: still firing; then it resolves.
  ASSERT_EQ(Report(station.port(), lab.key, 29), 200);
  ASSERT_EQ(Report(station.port(), lab.key, 27.5), 200);
  ASSERT_EQ(receiver.WaitForFiles("body", 2, 15s).size(), 2u) << station.Log();
  std::string allBody = test::Get(station.port(), "/api/alerts").body;
  auto all = nlohmann::json::parse(allBody);
  ASSERT_EQ(all["rules"].size(), 2u) << allBody;
  EXPECT_EQ(all["rules"][0]["state"], "ok");
  EXPECT_TRUE(all["rules"][0]["value"].is_null());
  EXPECT_EQ(all["rules"][1]["name"], "CellarQuiet");
  EXPECT_EQ(all["rules"][1]["stationName"], "Cellar");
  ASSERT_EQ(all["events"].size(), 2u) << allBody;
  EXPECT_EQ(all["events"][0]["kind"], "resolved");
  EXPECT_EQ(all["events"][0]["value"], 27.5);
  EXPECT_EQ(all["events"][0]["since"], firing["events"][0]["time"]);
  EXPECT_EQ(all["events"][1]["kind"], "firing");
  for (const std::string& key : {lab.key, otherKey}) {
    EXPECT_EQ(allBody.find(key.substr(3)), std::string::npos) << allBody;
  }
  // A key made by add names no station here, and nor does an unknown id.
  for (const std::string& id : {lab.key, std::string("0000000000")}) {
    EXPECT_EQ(test::Get(station.port(), "/api/alerts?station=" + id).status, 404) << id;
  }
}

// A notification that could not be delivered at first: the receiver down, or the station killed
// right after the report's 200. Each is delivered once, when the receiver is back.
TEST(ServedAlerts, DeliveredOnceAfterAnOutage) {
  enum class Outage { kReceiverDown, kStationKilled };
  for (Outage outage : {Outage::kReceiverDown, Outage::kStationKilled}) {
    std::string name = outage == Outage::kReceiverDown ? "receiver down" : "station killed";
    test::TempFolder folder;
    int port = ClosedPort();
    AlertedStation lab =
        AddRuledStation(folder / "data", {"temperature", "above", "30", "--webhook", WebhookTo(port), "--plain"});
    auto station = std::make_unique<test::StationProcess>(folder / "data");
    ASSERT_EQ(Report(station->port(), lab.key, 31.25), 200) << name;
    if (outage == Outage::kStationKilled) {
      station->Kill();
    } else {
      ASSERT_TRUE(station->WaitForLog("failed at", 15s)) << station->Log();
    }
    test::ScriptServer receiver("webhook_receiver.py", {"--port", std::to_string(port)}, folder / "receiver");
    if (outage == Outage::kStationKilled) {
      station = std::make_unique<test::StationProcess>(folder / "data");
      // Still firing after the restart: another reading above the limit announces nothing.
      ASSERT_EQ(Report(station->port(), lab.key, 32), 200);
    }
    // The first retry comes 10 s after the failure.
    auto bodies = receiver.WaitForFiles("body", 1, 30s);
    ASSERT_EQ(bodies.size(), 1u) << name << ": " << station->Log();
    ASSERT_TRUE(station->WaitForLog("delivered to", 10s)) << station->Log();
    EXPECT_NE(bodies[0].find("is 31.25 °C, above the limit of 30 °C"), std::string::npos) << bodies[0];
    nlohmann::json head = nlohmann::json::parse(receiver.WaitForFiles("head", 1, 5s)[0]);
    EXPECT_EQ(head["headers"]["Title"], "Firing: Lab: temperature 31.25 °C, above 30 °C") << name;
    EXPECT_EQ(MetricValue(station->port(), "dewlark_station_notifications_queued "), "0") << name;
    EXPECT_EQ(receiver.WaitForFiles("body", 2, 2s).size(), 1u) << name;
  }
}

TEST(ServedAlerts, MailThroughTheRelay) {
  test::TempFolder folder;
  test::ScriptServer relay("smtp_server.py", {}, folder / "relay");
  AlertedStation lab = AddRuledStation(folder / "data", {"humidity", "below", "50", "--mail", "ops@example.org"});
  test::StationProcess::Options options;
  options.extraArgs = {"--smtp",       "127.0.0.1:" + std::to_string(relay.port()),
                       "--mail-from",  "station@example.org",
                       "--public-url", "https://station.example.org/"};
  test::StationProcess station(folder / "data", options);
  ASSERT_EQ(Report(station.port(), lab.key, 21), 200);  // humidity 40 %
  auto envelopes = relay.WaitForFiles("json", 1, 15s);
  ASSERT_EQ(envelopes.size(), 1u) << station.Log();
  nlohmann::json envelope = nlohmann::json::parse(envelopes[0]);
  EXPECT_EQ(envelope["mail_from"], "station@example.org");
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json({"ops@example.org"}));
  ParsedMail mail = ParseMail(relay.WaitForFiles("eml", 1, 5s)[0]);
  EXPECT_EQ(mail.Header("Subject"), "Firing: Lab: humidity 40 %, below 50 %");
  std::string text = Unbase64(mail.body);
  EXPECT_NE(text.find("https://station.example.org/station/" + lab.publicId), std::string::npos) << text;
  EXPECT_EQ(text.find(lab.key.substr(3)), std::string::npos) << text;
}

// An HTTPS webhook whose certificate the test made: delivered once serve is given it as its CA,
// and an unreadable CA file refused at the start.
TEST(ServedAlerts, HttpsWebhookTrustsTheGivenCa) {
  test::TempFolder folder;
  test::TestCertificate certificate = test::MakeTestCertificate(folder.path());
  test::ScriptServer receiver("webhook_receiver.py", {"--cert", certificate.certFile, "--key", certificate.keyFile},
                              folder / "receiver");
  AlertedStation lab = AddRuledStation(
      folder / "data",
      {"temperature", "above", "30", "--webhook", "https://127.0.0.1:" + std::to_string(receiver.port()) + "/hook"});
  test::CommandResult missing = test::RunStation(
      {"serve", "--data", folder / "data", "--listen", "127.0.0.1:0", "--ca-file", folder / "none.pem"});
  EXPECT_EQ(missing.exitCode, 2) << missing.err;
  EXPECT_NE(missing.err.find("--ca-file: cannot read"), std::string::npos) << missing.err;
  test::StationProcess::Options options;
  options.extraArgs = {"--ca-file", certificate.certFile};
  test::StationProcess station(folder / "data", options);
  ASSERT_EQ(Report(station.port(), lab.key, 31), 200);
  auto bodies = receiver.WaitForFiles("body", 1, 15s);
  ASSERT_EQ(bodies.size(), 1u) << station.Log();
  // curl checks the peer before it sends a byte of the body: a body that arrived was trusted.
  EXPECT_EQ(FirstAlert(bodies[0])["labels"]["station"], lab.publicId);
}

// A station silent for the rule's duration (2 minutes, the shortest a rule takes; the clock is
// checked every 15 s), and reporting again.
TEST(ServedAlerts, SilenceFiresAndResolves) {
  test::TempFolder folder;
  test::ScriptServer receiver("webhook_receiver.py", {}, folder / "receiver");
  AlertedStation lab =
      AddRuledStation(folder / "data", {"silent", "--for", "2m", "--webhook", WebhookTo(receiver.port())});
  test::StationProcess station(folder / "data");
  ASSERT_EQ(Report(station.port(), lab.key, 20), 200);
  auto bodies = receiver.WaitForFiles("body", 1, 170s);
  ASSERT_EQ(bodies.size(), 1u) << station.Log();
  EXPECT_EQ(FirstAlert(bodies[0])["status"], "firing");
  EXPECT_EQ(FirstAlert(bodies[0])["labels"]["alertname"], "StationSilent");
  ASSERT_EQ(Report(station.port(), lab.key, 20), 200);
  bodies = receiver.WaitForFiles("body", 2, 15s);
  ASSERT_EQ(bodies.size(), 2u) << station.Log();
  EXPECT_EQ(FirstAlert(bodies[1])["status"], "resolved");
  EXPECT_EQ(FirstAlert(bodies[1])["annotations"]["summary"], "Lab: reporting again");
}

TEST(AlertCommands, TestSaysWhetherItWasDelivered) {
  test::TempFolder folder;
  test::ScriptServer receiver("webhook_receiver.py", {}, folder / "receiver");
  std::string data = folder / "data";
  AlertedStation lab = AddRuledStation(data, {"temperature", "above", "30", "--webhook", WebhookTo(receiver.port())});
  std::string closed = WebhookTo(ClosedPort());
  // The second rule names the station by its public id.
  ASSERT_EQ(test::RunStation({"alert", "add", "--data", data, lab.publicId, "silent", "--webhook", closed}).exitCode,
            0);

  test::CommandResult delivered = test::RunStation({"alert", "test", "--data", data, "1"});
  EXPECT_EQ(delivered.exitCode, 0) << delivered.err;
  EXPECT_EQ(delivered.out, "delivered to " + WebhookTo(receiver.port()) + "\n");
  auto bodies = receiver.WaitForFiles("body", 1, 5s);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(FirstAlert(bodies[0])["annotations"]["summary"], "Test: Lab: temperature 30 °C, above 30 °C");
  EXPECT_EQ(bodies[0].find(lab.key.substr(3)), std::string::npos);

  test::CommandResult failed = test::RunStation({"alert", "test", "--data", data, "2"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out.rfind("not delivered to " + closed + ": ", 0), 0u) << failed.out;

  test::CommandResult listed = test::RunStation({"alert", "list", "--data", data});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "1\t" + lab.publicId + " Lab\tTemperatureAbove\ttemperature above 30 °C\tok\t--webhook " +
                            WebhookTo(receiver.port()) + "\n2\t" + lab.publicId +
                            " Lab\tStationSilent\tno report for 5m\tok\t--webhook " + closed + "\n");
  EXPECT_EQ(listed.out.find(lab.key), std::string::npos);

  struct Mistake {
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  };
  const Mistake mistakes[] = {
      {{"alert", "add", "--data", data, "/r/nosuch", "silent", "--mail", "a@b.c"}, 1, "no station /r/nosuch"},
      {{"alert", "add", "--data", folder / "empty", lab.key, "silent", "--mail", "a@b.c"}, 1, "no database in"},
      {{"alert", "add", "--data", data, lab.key, "silent", "--webhook", "ftp://x/"}, 2, "not a webhook URL"},
      {{"alert", "add", "--data", data, lab.key, "silent", "--mail", "nobody"}, 2, "not a mail address"},
      {{"alert", "remove", "--data", data, "9"}, 1, "no rule 9"},
      {{"alert", "test", "--data", data, "x"}, 2, "not a rule ID: x"},
      {{"alert", "list", "--data", data, "--for", "2m"}, 2, "unknown option --for"},
      {{"alert", "silence", "--data", data}, 2, "alert takes add, list, remove or test"},
  };
  for (const auto& m : mistakes) {
    test::CommandResult result = test::RunStation(m.args);
    EXPECT_EQ(result.exitCode, m.exitCode) << m.error << ": " << result.err;
    EXPECT_NE(result.err.find(m.error), std::string::npos) << result.err;
  }

  test::CommandResult removed = test::RunStation({"alert", "remove", "--data", data, "2"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(test::RunStation({"alert", "list", "--data", data}).out.find("\n2\t"), std::string::npos);
}

// Each way a delivery fails, in words, target by target: an error answer, nothing listening, and a
// receiver that takes the request and never answers, given up at the exchange's deadline (30 s)
// rather than waited for.
TEST(AlertCommands, TestSaysWhyADeliveryFailed) {
  test::TempFolder folder;
  test::ScriptServer failing("webhook_receiver.py", {"--status", "500"}, folder / "failing");
  test::ScriptServer silent("webhook_receiver.py", {"--hang"}, folder / "silent");
  struct Failure {
    std::string url, reason;
  };
  const Failure failures[] = {
      {WebhookTo(failing.port()), "the receiver answered 500"},
      {WebhookTo(ClosedPort()), "onnect"},
      {WebhookTo(silent.port()), "timed out"},
  };
  std::vector<std::string> words = {"silent"};
  for (const auto& f : failures) words.insert(words.end(), {"--webhook", f.url});
  std::string data = folder / "data";
  AddRuledStation(data, words);

  test::CommandResult tested = test::RunStation({"alert", "test", "--data", data, "1"}, 50s);
  EXPECT_EQ(tested.exitCode, 1) << tested.out << tested.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < tested.out.size();) {
    std::size_t end = std::min(tested.out.find('\n', at), tested.out.size());
    lines.push_back(tested.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), std::size(failures)) << tested.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string start = "not delivered to " + failures[i].url + ": ";
    EXPECT_EQ(lines[i].rfind(start, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(failures[i].reason, start.size()), std::string::npos) << lines[i];
  }
  EXPECT_EQ(silent.WaitForFiles("head", 1, 5s).size(), 1u);  // the request did reach it
}

}  // namespace
}  // namespace station
