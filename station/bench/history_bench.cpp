// The station over years and under load: the tools history-bench.sh runs. Each prints key=value.
//   history_bench probe PORT PATH REPORTS
//       REPORTS reports one after another, 10 ms apart, to PATH: their latency and statuses.
//   history_bench probe-until PORT PATH FILE SECONDS
//       the same until FILE exists (the import beside it has ended), for SECONDS at most.
//   history_bench answers PORT TARGET TIMES
//       GET TARGET TIMES times (after one not counted): latency and how many answered 200.
//   history_bench clone FOLDER KEY COUNT RECENT_SECONDS
//       gives the database in FOLDER COUNT more stations copied from the station KEY by SQL: its
//       row (totals included), its daily summaries, and its readings and finer summaries of the
//       last RECENT_SECONDS (0: all of them), with the triggers dropped while it copies (the copies
//       carry their totals already) and made again after.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_load.h"
#include "http_client.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/transaction.h"

namespace {

using namespace std::chrono_literals;
using station::test::ReportLoad;

void PrintOutcomes(const std::vector<station::test::ReportOutcome>& outcomes) {
  int ok = 0;
  for (const auto& o : outcomes) ok += o.answered && o.status == 200;
  auto summary = station::test::Summarize(outcomes);
  std::printf("median_ms=%.3f p99_ms=%.3f max_ms=%.3f answered_200=%d of=%zu not_200=%zu\n", summary.medianMs,
              summary.p99Ms, summary.maxMs, ok, summary.count, summary.count - static_cast<std::size_t>(ok));
}

ReportLoad::Options ProbeOptions(int port, const std::string& path, int limit) {
  // One meter reporting every 10 ms; a report may wait up to 10 s (past any busy timeout) for its answer.
  return ReportLoad::Options{port, path, 1, 0, limit, "", 10ms, 10000ms};
}

int Probe(int port, const std::string& path, int reports) {
  ReportLoad probe(ProbeOptions(port, path, reports));
  probe.WaitUntilDone(std::chrono::milliseconds(reports * 1000LL));
  PrintOutcomes(probe.Stop());
  return 0;
}

int ProbeUntil(int port, const std::string& path, const std::string& file, int seconds) {
  ReportLoad probe(ProbeOptions(port, path, 0));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool ended = false;
  while (!(ended = std::filesystem::exists(file)) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  PrintOutcomes(probe.Stop());
  std::printf("ended_in_time=%d\n", ended ? 1 : 0);
  return ended ? 0 : 1;
}

int Answers(int port, const std::string& target, int times) {
  std::vector<double> ms;
  int ok = 0;
  std::size_t bytes = 0;
  static_cast<void>(station::test::Get(port, target, 30s));  // warms the page cache, as a served station's is
  for (int i = 0; i < times; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto answer = station::test::Get(port, target, 30s);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ok += answer.answered && answer.status == 200;
    bytes = answer.body.size();
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("median_ms=%.2f p99_ms=%.2f max_ms=%.2f answered_200=%d of=%d bytes=%zu\n", at(0.5), at(0.99), ms.back(),
              ok, times, bytes);
  return ok == times ? 0 : 1;
}

std::vector<std::string> Columns(station::Connection& c, const std::string& table) {
  std::vector<std::string> names;
  station::Statement s(c, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  s.Bind(1, table);
  while (s.Step()) names.push_back(s.Text(0));
  return names;
}

// "a, b, c" and the same list with some columns given other values.
std::string Joined(const std::vector<std::string>& columns,
                   const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
  std::string text;
  for (const std::string& name : columns) {
    std::string value = name;
    for (const auto& [column, with] : replaced) {
      if (column == name) value = with;
    }
    text += (text.empty() ? "" : ", ") + value;
  }
  return text;
}

int Clone(const std::string& folder, const std::string& key, int count, std::int64_t recentSeconds) {
  station::Connection c(station::DatabasePath(folder), station::Connection::Open::kReadWrite, 60000);
  station::Transaction transaction(c, station::Transaction::Kind::kWrite);
  std::int64_t source = 0, lastTime = 0;
  {
    station::Statement s(c, "SELECT id, coalesce(last_time, 0) FROM station WHERE key = ?1");
    s.Bind(1, key);
    if (!s.Step()) {
      std::fprintf(stderr, "history_bench clone: no station %s\n", key.c_str());
      return 1;
    }
    source = s.Int(0);
    lastTime = s.Int(1);
  }
  std::vector<std::pair<std::string, std::string>> triggers;
  {
    station::Statement s(c, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    while (s.Step()) triggers.emplace_back(s.Text(0), s.Text(1));
  }
  for (const auto& [name, sql] : triggers) c.Exec("DROP TRIGGER " + name);
  std::int64_t since = recentSeconds > 0 ? lastTime - recentSeconds : INT64_MIN;
  auto stationColumns = Columns(c, "station");
  auto readingColumns = Columns(c, "reading");
  auto summaryColumns = Columns(c, "summary");
  station::Statement addStation(
      c, "INSERT INTO station (" + Joined(stationColumns) + ") SELECT " +
             Joined(stationColumns,
                    {{"id", "NULL"}, {"key", "?2"}, {"public_id", "lower(hex(randomblob(5)))"}, {"name", "?3"}}) +
             " FROM station WHERE id = ?1");
  station::Statement copyReadings(c, "INSERT INTO reading (" + Joined(readingColumns) + ") SELECT " +
                                         Joined(readingColumns, {{"station", "?2"}}) +
                                         " FROM reading WHERE station = ?1 AND time >= ?3");
  station::Statement copySummaries(c, "INSERT INTO summary (" + Joined(summaryColumns) + ") SELECT " +
                                          Joined(summaryColumns, {{"station", "?2"}}) +
                                          " FROM summary WHERE station = ?1 AND (width = 86400 OR start >= ?3)");
  long long readings = 0, summaries = 0;
  for (int i = 1; i <= count; ++i) {
    std::string copyKey = key + "-copy-" + std::to_string(i);
    addStation.Reset();
    addStation.Bind(1, source).Bind(2, copyKey).Bind(3, "Copy " + std::to_string(i));
    addStation.Step();
    std::int64_t copy = sqlite3_last_insert_rowid(c.get());
    copyReadings.Reset();
    copyReadings.Bind(1, source).Bind(2, copy).Bind(3, since);
    copyReadings.Step();
    readings += c.Changes();
    copySummaries.Reset();
    copySummaries.Bind(1, source).Bind(2, copy).Bind(3, since);
    copySummaries.Step();
    summaries += c.Changes();
  }
  for (const auto& [name, sql] : triggers) c.Exec(sql);
  transaction.Commit();
  std::printf("copies=%d copied_readings=%lld copied_summaries=%lld\n", count, readings, summaries);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto number = [&](std::size_t i) { return std::atoi(args[i].c_str()); };
  if (args.size() == 4 && args[0] == "probe") return Probe(number(1), args[2], number(3));
  if (args.size() == 5 && args[0] == "probe-until") return ProbeUntil(number(1), args[2], args[3], number(4));
  if (args.size() == 4 && args[0] == "answers") return Answers(number(1), args[2], number(3));
  if (args.size() == 5 && args[0] == "clone") {
    return Clone(args[1], args[2], number(3), std::atoll(args[4].c_str()));
  }
  std::fprintf(stderr,
               "usage: history_bench probe PORT PATH REPORTS | probe-until PORT PATH FILE SECONDS |"
               " answers PORT TARGET TIMES | clone FOLDER KEY COUNT RECENT_SECONDS\n");
  return 2;
}
