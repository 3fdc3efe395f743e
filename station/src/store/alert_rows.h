#pragma once
// How the store's own files read an alert rule's row, for the statement that store.cpp prepares
// once and store/alerts.cpp steps on each reading.

#include "store/sqlite.h"
#include "store/store.h"

namespace station {

// A rule with its state, its station's key, public id and name; a WHERE clause may follow.
inline constexpr char kAlertRuleQuery[] =
    "SELECT r.id, r.station, s.key, s.public_id, s.name, r.name, r.kind, r.quantity, r.limit_value,"
    " r.clear_value, r.for_seconds, r.created, t.status, t.since, t.value, s.last_time"
    " FROM alert_rule r JOIN station s ON s.id = r.station JOIN alert_state t ON t.rule = r.id";

// The row of kAlertRuleQuery, without its targets.
StoredAlertRule AlertRuleRow(Statement& s);

}  // namespace station
