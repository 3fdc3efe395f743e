#pragma once
// The station's data folder: one SQLite database in WAL mode, its file `station.db`. Only the
// store's own files know SQLite; everything else sees the values below and StoreError.
//
//   station  one row per station: its key (the report path), its public id (ten random hex
//            digits that read routes show in place of the key), its name, whether `add` made it,
//            and its count, first time and latest reading, kept by a trigger in the reading's
//            own transaction so that no answer about a station grows with its history
//   reading  one row per reading: station, arrival time (unix seconds, UTC), temperature and
//            humidity in millionths. The whole row is the key (a WITHOUT ROWID table), so the
//            table is its own index, and the same reading imported twice is one row.
//   summary  per station, for each of kSummaryWidths, the count, min, max and sum of both values
//            of each cell; kept up to date by a trigger in the same transaction as the reading,
//            so it can never disagree with the raw rows.
//   alert_*  the alert rules (alert_rule, alert_target), each rule's state (alert_state), its
//            changes (alert_event), the notifications to deliver (alert_queue) and the sender's
//            counters (alert_counter); see store/alerts.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/alert_rule.h"
#include "core/buckets.h"
#include "core/delivery_schedule.h"
#include "core/measurement.h"
#include "store/store_error.h"

namespace station {

// The schema version this program writes; older databases are brought up to it when opened by
// a writer, newer ones are refused.
inline constexpr int kSchemaVersion = 4;

struct StoredReading {
  std::int64_t time = 0;
  Measurement value;
};

struct StationInfo {
  std::int64_t id = 0;
  std::string key;
  std::string publicId;
  std::string name;
  bool madeByAdd = false;
  std::int64_t count = 0;
  std::optional<std::int64_t> first;  // time of the first reading
  std::optional<StoredReading> latest;
};

// An alert rule as kept: its station by id, public id and name (what notifications show), and
// by key in rule.stationKey (what its owner's commands show), with its state.
struct StoredAlertRule {
  std::int64_t id = 0;
  std::int64_t stationId = 0;
  std::string stationPublicId, stationName;
  AlertRule rule;
  AlertState state;
  std::int64_t created = 0;
  std::optional<std::int64_t> lastReport;  // the station's latest reading's time
};

// A change of a rule's state as kept: when it fired or resolved.
struct StoredAlertEvent {
  std::int64_t id = 0;
  std::int64_t ruleId = 0;
  AlertEvent event;
};

// A notification waiting to be delivered: one change of one rule, for one target.
struct QueuedAlert {
  std::int64_t id = 0;
  std::int64_t ruleId = 0;
  AlertTarget target;
  AlertEvent event;
  std::int64_t queuedAt = 0;
  int failures = 0;
  std::int64_t nextAttempt = 0;
};

// What a step of the alert states did in its transaction.
struct AlertChanges {
  std::size_t queued = 0;   // notifications queued
  std::size_t dropped = 0;  // older ones dropped to keep the queue within its bound
};

struct AlertCounters {
  std::int64_t sent = 0, failed = 0, dropped = 0, queued = 0;
};

std::string DatabasePath(const std::string& dataFolder);

class Transaction;

class Store {
 public:
  enum class Mode {
    kCreate,    // `serve`: makes the folder and the database when missing, migrates its schema
    kExisting,  // the other commands' writer: the database must exist (kNoDatabase), migrates it
    kReader,    // read-only; the database must exist and have this program's schema
  };
  // Throws StoreError: kNoDatabase, kNewerSchema, kReadOnly (a writer on a file it cannot
  // write), or what SQLite says.
  Store(const std::string& dataFolder, Mode mode);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The station's id, made (named after its key) when it is new.
  std::int64_t StationIdFor(const std::string& key);
  // A new station. False when the key exists already.
  bool CreateStation(const std::string& key, const std::string& name, bool madeByAdd);
  bool Rename(const std::string& key, const std::string& name);
  // True when the reading was added, false when it was already there.
  bool InsertReading(std::int64_t stationId, std::int64_t time, const Measurement& value);

  std::vector<StationInfo> ListStations();
  std::optional<StationInfo> FindStation(const std::string& key);
  std::optional<StationInfo> FindStationByPublicId(const std::string& publicId);

  // Alert rules (store/alerts.cpp). A new rule starts ok, from `now`.
  std::int64_t AddAlertRule(std::int64_t stationId, const AlertRule& rule, std::int64_t now);
  std::vector<StoredAlertRule> AlertRules();
  std::optional<StoredAlertRule> FindAlertRule(std::int64_t id);
  // The latest `limit` changes, newest first: of the station's rules when given, else of all.
  std::vector<StoredAlertEvent> RecentAlertEvents(std::optional<std::int64_t> stationId, std::int64_t limit);
  // Removes the rule with its history and its notifications still queued. False when there is none.
  bool RemoveAlertRule(std::int64_t id);
  // Steps the station's threshold and silence rules on a reading just stored, in the caller's
  // transaction, queueing one notification per target for each change that fires or resolves.
  AlertChanges StepAlertsOnReading(std::int64_t stationId, std::int64_t time, const Measurement& value,
                                   const DeliveryPolicy& policy);
  // Steps every silence rule on the clock, in the caller's transaction.
  AlertChanges StepAlertsOnTick(std::int64_t now, const DeliveryPolicy& policy);
  // The notifications due at `now`, oldest first.
  std::vector<QueuedAlert> DueAlerts(std::int64_t now, std::size_t limit);
  // When the next queued notification falls due; nullopt when the queue is empty.
  std::optional<std::int64_t> NextAlertAttempt();
  void AlertDelivered(std::int64_t queueId);
  void AlertFailed(std::int64_t queueId, int failures, std::int64_t nextAttempt);
  void AlertDropped(std::int64_t queueId);
  AlertCounters AlertCounts();
  std::vector<StoredReading> Readings(std::int64_t stationId, std::int64_t from, std::int64_t to);
  // At most `limit` readings of [from, to] in the table's order (time, then values), those after
  // `after` when given: the pages of a long answer, each a short read of its own, so that no
  // reader is held while a slow client takes its time. A page goes on exactly where the last
  // ended, however many readings share a second.
  std::vector<StoredReading> ReadingsPage(std::int64_t stationId, std::int64_t from, std::int64_t to,
                                          const std::optional<StoredReading>& after, std::int64_t limit);
  // Summary cells of `width` whose start lies in [start, end).
  std::vector<Cell> Summaries(std::int64_t stationId, std::int64_t width, std::int64_t start, std::int64_t end);

  // Why a reading could not be stored right now, or nullopt. A writer tries a real write (it
  // rewrites the schema version, so that a full disk shows too); a reader checks what it can see
  // without writing: the schema's version and whether the file can be opened for writing.
  std::optional<std::string> Problem();

  // A consistent copy of the database at `destinationFile`, taken while other connections go on
  // writing. Written beside it first and renamed into place, so that the file is whole or absent.
  void Backup(const std::string& destinationFile);

 private:
  friend class Transaction;
  struct Impl;
  static std::unique_ptr<Impl> Open(const std::string& dataFolder, Mode mode);
  std::unique_ptr<Impl> impl_;
};

}  // namespace station
