// The store's alert rules, states and notification queue (schema version 4). The steps of the
// states run in the caller's transaction: the writer's, with the readings that moved them, or the
// clock's own, so that a state, its event and its notifications are committed together or not at
// all.
#include <algorithm>

#include "store/alert_rows.h"
#include "store/store_impl.h"

namespace station {

namespace {

std::string_view TargetKindName(AlertTarget::Kind kind) {
  return kind == AlertTarget::Kind::kMail ? "mail" : "webhook";
}

AlertTarget::Kind ParseTargetKind(std::string_view text) {
  return text == "mail" ? AlertTarget::Kind::kMail : AlertTarget::Kind::kWebhook;
}

std::string_view EventKindName(AlertEvent::Kind kind) {
  return kind == AlertEvent::Kind::kFiring ? "firing" : "resolved";
}

std::vector<AlertTarget> TargetsOf(Connection& c, std::int64_t ruleId) {
  std::vector<AlertTarget> targets;
  Statement s(c, "SELECT kind, address, plain FROM alert_target WHERE rule = ? ORDER BY position");
  s.Bind(1, ruleId);
  while (s.Step()) targets.push_back({ParseTargetKind(s.Text(0)), s.Text(1), s.Int(2) != 0});
  return targets;
}

void CountAlert(Connection& c, std::string_view counter) {
  Statement s(c, "UPDATE alert_counter SET value = value + 1 WHERE name = ?");
  s.Bind(1, counter);
  s.Step();
}

// Makes room for one more notification when the queue is at its bound: the one the policy
// chooses is dropped and counted.
void KeepQueueBound(Connection& c, const DeliveryPolicy& policy, AlertChanges& changes) {
  {
    Statement count(c, "SELECT count(*) FROM alert_queue");
    count.Step();
    if (static_cast<std::size_t>(count.Int(0)) < policy.queueLimit) return;
  }
  std::vector<QueuedNotification> queue;
  {
    Statement all(c, "SELECT id, rule, address FROM alert_queue ORDER BY id");
    while (all.Step()) queue.push_back({all.Int(0), all.Int(1), all.Text(2)});
  }
  std::size_t drop = NotificationToDrop(policy, queue);
  if (drop >= queue.size()) return;
  Statement remove(c, "DELETE FROM alert_queue WHERE id = ?");
  remove.Bind(1, queue[drop].id);
  remove.Step();
  CountAlert(c, "dropped");
  ++changes.dropped;
}

// Keeps the step's state, and for a change that fires or resolves its event and one notification
// per target.
void Apply(Connection& c, const StoredAlertRule& stored, const AlertStep& step, std::int64_t now,
           const DeliveryPolicy& policy, AlertChanges& changes) {
  if (step.state != stored.state) {
    Statement s(c, "UPDATE alert_state SET status = ?, since = ?, value = ? WHERE rule = ?");
    s.Bind(1, StatusName(step.state.status)).Bind(2, step.state.since).Bind(3, step.state.valueMicros);
    s.Bind(4, stored.id);
    s.Step();
  }
  if (!step.event) return;
  const AlertEvent& event = *step.event;
  {
    Statement s(c, "INSERT INTO alert_event (rule, kind, time, since, value) VALUES (?, ?, ?, ?, ?)");
    s.Bind(1, stored.id).Bind(2, EventKindName(event.kind)).Bind(3, event.time).Bind(4, event.since);
    if (event.valueMicros) s.Bind(5, *event.valueMicros);
    s.Step();
  }
  std::int64_t eventId = sqlite3_last_insert_rowid(c.get());
  for (const AlertTarget& target : TargetsOf(c, stored.id)) {
    KeepQueueBound(c, policy, changes);
    Statement s(c,
                "INSERT INTO alert_queue (event, rule, target_kind, address, plain, queued_at, next_attempt)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, eventId).Bind(2, stored.id).Bind(3, TargetKindName(target.kind)).Bind(4, target.address);
    s.Bind(5, target.plain ? 1 : 0).Bind(6, now).Bind(7, now);
    s.Step();
    ++changes.queued;
  }
}

void DeleteWhere(Connection& c, const char* sql, std::int64_t id) {
  Statement s(c, sql);
  s.Bind(1, id);
  s.Step();
}

}  // namespace

StoredAlertRule AlertRuleRow(Statement& s) {
  StoredAlertRule stored;
  stored.id = s.Int(0);
  stored.stationId = s.Int(1);
  stored.rule.stationKey = s.Text(2);
  stored.stationPublicId = s.Text(3);
  stored.stationName = s.Text(4);
  stored.rule.name = s.Text(5);
  stored.rule.kind = ParseKindName(s.Text(6)).value_or(AlertKind::kAbove);
  stored.rule.quantity = ParseQuantityName(s.Text(7)).value_or(AlertQuantity::kTemperature);
  stored.rule.limitMicros = s.Int(8);
  if (!s.IsNull(9)) stored.rule.clearMicros = s.Int(9);
  stored.rule.forSeconds = s.Int(10);
  stored.created = s.Int(11);
  stored.state.status = ParseStatusName(s.Text(12)).value_or(AlertStatus::kOk);
  stored.state.since = s.Int(13);
  stored.state.valueMicros = s.Int(14);
  if (!s.IsNull(15)) stored.lastReport = s.Int(15);
  return stored;
}

std::int64_t Store::AddAlertRule(std::int64_t stationId, const AlertRule& rule, std::int64_t now) {
  Connection& c = impl_->connection;
  {
    Statement s(c,
                "INSERT INTO alert_rule (station, name, kind, quantity, limit_value, clear_value, for_seconds,"
                " created) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, stationId).Bind(2, rule.name).Bind(3, KindName(rule.kind)).Bind(4, QuantityName(rule.quantity));
    s.Bind(5, rule.limitMicros);
    if (rule.clearMicros) s.Bind(6, *rule.clearMicros);
    s.Bind(7, rule.forSeconds).Bind(8, now);
    s.Step();
  }
  std::int64_t id = sqlite3_last_insert_rowid(c.get());
  {
    Statement s(c, "INSERT INTO alert_state VALUES (?, 'ok', 0, 0)");
    s.Bind(1, id);
    s.Step();
  }
  for (std::size_t i = 0; i < rule.targets.size(); ++i) {
    const AlertTarget& target = rule.targets[i];
    Statement s(c, "INSERT INTO alert_target VALUES (?, ?, ?, ?, ?)");
    s.Bind(1, id).Bind(2, static_cast<std::int64_t>(i)).Bind(3, TargetKindName(target.kind));
    s.Bind(4, target.address).Bind(5, target.plain ? 1 : 0);
    s.Step();
  }
  return id;
}

std::vector<StoredAlertRule> Store::AlertRules() {
  std::vector<StoredAlertRule> rules;
  Statement s(impl_->connection, std::string(kAlertRuleQuery) + " ORDER BY r.id");
  while (s.Step()) rules.push_back(AlertRuleRow(s));
  for (auto& stored : rules) stored.rule.targets = TargetsOf(impl_->connection, stored.id);
  return rules;
}

std::optional<StoredAlertRule> Store::FindAlertRule(std::int64_t id) {
  Statement s(impl_->connection, std::string(kAlertRuleQuery) + " WHERE r.id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  StoredAlertRule stored = AlertRuleRow(s);
  stored.rule.targets = TargetsOf(impl_->connection, id);
  return stored;
}

std::vector<StoredAlertEvent> Store::RecentAlertEvents(std::optional<std::int64_t> stationId, std::int64_t limit) {
  std::vector<StoredAlertEvent> events;
  Statement s(impl_->connection,
              "SELECT e.id, e.rule, e.kind, e.time, e.since, e.value FROM alert_event e JOIN alert_rule r"
              " ON r.id = e.rule WHERE ? = 0 OR r.station = ? ORDER BY e.time DESC, e.id DESC LIMIT ?");
  s.Bind(1, stationId ? std::int64_t{1} : std::int64_t{0}).Bind(2, stationId.value_or(0)).Bind(3, limit);
  while (s.Step()) {
    StoredAlertEvent stored;
    stored.id = s.Int(0);
    stored.ruleId = s.Int(1);
    stored.event.kind = s.Text(2) == "resolved" ? AlertEvent::Kind::kResolved : AlertEvent::Kind::kFiring;
    stored.event.time = s.Int(3);
    stored.event.since = s.Int(4);
    if (!s.IsNull(5)) stored.event.valueMicros = s.Int(5);
    events.push_back(stored);
  }
  return events;
}

bool Store::RemoveAlertRule(std::int64_t id) {
  Connection& c = impl_->connection;
  DeleteWhere(c, "DELETE FROM alert_rule WHERE id = ?", id);
  if (c.Changes() == 0) return false;
  DeleteWhere(c, "DELETE FROM alert_target WHERE rule = ?", id);
  DeleteWhere(c, "DELETE FROM alert_state WHERE rule = ?", id);
  DeleteWhere(c, "DELETE FROM alert_event WHERE rule = ?", id);
  DeleteWhere(c, "DELETE FROM alert_queue WHERE rule = ?", id);
  return true;
}

AlertChanges Store::StepAlertsOnReading(std::int64_t stationId, std::int64_t time, const Measurement& value,
                                        const DeliveryPolicy& policy) {
  std::vector<StoredAlertRule> rules;
  {
    StatementUse use(*impl_->rulesOfStation);
    use->Bind(1, stationId);
    while (use->Step()) rules.push_back(AlertRuleRow(*use));
  }
  AlertChanges changes;
  for (const StoredAlertRule& stored : rules) {
    Apply(impl_->connection, stored, StepOnReading(stored.rule, stored.state, time, value), time, policy, changes);
  }
  return changes;
}

AlertChanges Store::StepAlertsOnTick(std::int64_t now, const DeliveryPolicy& policy) {
  std::vector<StoredAlertRule> rules;
  {
    Statement s(impl_->connection, std::string(kAlertRuleQuery) + " WHERE r.kind = 'silent'");
    while (s.Step()) rules.push_back(AlertRuleRow(s));
  }
  AlertChanges changes;
  for (const StoredAlertRule& stored : rules) {
    // The station was last heard at its last report, or when the rule was made if that is later:
    // a new rule gives a station its whole duration before it calls it silent.
    std::int64_t lastHeard = std::max(stored.created, stored.lastReport.value_or(stored.created));
    Apply(impl_->connection, stored, StepOnTick(stored.rule, stored.state, now, lastHeard), now, policy, changes);
  }
  return changes;
}

std::vector<QueuedAlert> Store::DueAlerts(std::int64_t now, std::size_t limit) {
  std::vector<QueuedAlert> due;
  Statement s(impl_->connection,
              "SELECT q.id, q.rule, q.target_kind, q.address, q.plain, q.queued_at, q.failures, q.next_attempt,"
              " e.kind, e.time, e.since, e.value FROM alert_queue q JOIN alert_event e ON e.id = q.event"
              " WHERE q.next_attempt <= ? ORDER BY q.next_attempt, q.id LIMIT ?");
  s.Bind(1, now).Bind(2, static_cast<std::int64_t>(limit));
  while (s.Step()) {
    QueuedAlert alert;
    alert.id = s.Int(0);
    alert.ruleId = s.Int(1);
    alert.target = {ParseTargetKind(s.Text(2)), s.Text(3), s.Int(4) != 0};
    alert.queuedAt = s.Int(5);
    alert.failures = static_cast<int>(s.Int(6));
    alert.nextAttempt = s.Int(7);
    alert.event.kind = s.Text(8) == "resolved" ? AlertEvent::Kind::kResolved : AlertEvent::Kind::kFiring;
    alert.event.time = s.Int(9);
    alert.event.since = s.Int(10);
    if (!s.IsNull(11)) alert.event.valueMicros = s.Int(11);
    due.push_back(std::move(alert));
  }
  return due;
}

std::optional<std::int64_t> Store::NextAlertAttempt() {
  Statement s(impl_->connection, "SELECT min(next_attempt) FROM alert_queue");
  if (!s.Step() || s.IsNull(0)) return std::nullopt;
  return s.Int(0);
}

void Store::AlertDelivered(std::int64_t queueId) {
  DeleteWhere(impl_->connection, "DELETE FROM alert_queue WHERE id = ?", queueId);
  if (impl_->connection.Changes() == 1) CountAlert(impl_->connection, "sent");
}

void Store::AlertFailed(std::int64_t queueId, int failures, std::int64_t nextAttempt) {
  Statement s(impl_->connection, "UPDATE alert_queue SET failures = ?, next_attempt = ? WHERE id = ?");
  s.Bind(1, failures).Bind(2, nextAttempt).Bind(3, queueId);
  s.Step();
  CountAlert(impl_->connection, "failed");
}

void Store::AlertDropped(std::int64_t queueId) {
  DeleteWhere(impl_->connection, "DELETE FROM alert_queue WHERE id = ?", queueId);
  bool removed = impl_->connection.Changes() == 1;
  CountAlert(impl_->connection, "failed");
  if (removed) CountAlert(impl_->connection, "dropped");
}

AlertCounters Store::AlertCounts() {
  AlertCounters counters;
  Statement s(impl_->connection,
              "SELECT (SELECT value FROM alert_counter WHERE name = 'sent'),"
              " (SELECT value FROM alert_counter WHERE name = 'failed'),"
              " (SELECT value FROM alert_counter WHERE name = 'dropped'), (SELECT count(*) FROM alert_queue)");
  if (s.Step()) counters = {s.Int(0), s.Int(1), s.Int(2), s.Int(3)};
  return counters;
}

}  // namespace station
