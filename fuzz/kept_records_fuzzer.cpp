// The file of kept records from any bytes, as a damaged file or one of another's making may hold:
// only lines of a record's shape come back, each whole with its CR LF and in the order they
// stood; every other line is counted, and only a few are told one by one.
//
// Then the same bytes, read as a run of the program over that file (records, minutes whose log
// cannot be written, logging switched off, ends and starts, saves and removals that fail), against
// what the keeping of records promises: within a run no record is lost but by switching logging
// off; none reaches the log twice unless a file of kept records could not be removed; what an end
// saves is what the next start takes back.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "outputs/kept_records.h"
#include "outputs/log_keeping.h"
#include "outputs/log_record.h"

namespace {

// Files in memory, each write failing when the run says so: the log grows at its end, the file of
// kept records holds the text of what was saved last.
class MemoryStorage final : public LogStorage {
 public:
  bool Append(const std::string&, const LogBacklog& records) override {
    if (appendFails) return false;
    log += records.Text();
    logged.insert(records.Records().begin(), records.Records().end());
    return true;
  }
  bool Save(const std::string&, const LogBacklog& records) override {
    if (saveFails) {
      if (records.IsEmpty() && savedExists) removalFailed = true;
      return false;
    }
    savedExists = !records.IsEmpty();
    saved = records.Text();
    return true;
  }
  bool Load(const std::string&, LogBacklog& records, std::vector<std::string>& problems) override {
    if (!savedExists) return false;
    KeptRecordsText parsed = ParseKeptRecords(saved);
    for (const std::string& record : parsed.records) records.Keep(record);
    problems.insert(problems.end(), parsed.problems.begin(), parsed.problems.end());
    return true;
  }
  void Tell(const std::string&) override {}

  std::string log;
  std::set<std::string> logged;  // the records in the log
  std::string saved;
  bool savedExists = false;
  bool appendFails = false;
  bool saveFails = false;
  bool removalFailed = false;
};

void RunOver(const std::string& text) {
  MemoryStorage storage;
  storage.saved = text;
  storage.savedExists = true;
  const std::string kLog = "log.csv";
  const bool hasPlace = text.empty() || (static_cast<unsigned char>(text[0]) & 0x80) == 0;
  const std::string place = hasPlace ? "kept-records.csv" : "";

  // How often each record may reach the log: once, and once more for each copy the file held.
  std::map<std::string, int> allowed;
  for (const std::string& record : ParseKeptRecords(text).records) allowed[record] += 1;

  auto keeping = std::make_unique<LogKeeping>();
  keeping->Restore(storage, place);
  std::vector<std::string> mustStay;  // this run's records, each in the log or kept
  int made = 0;
  const std::size_t kMostSteps = 512;
  for (std::size_t step = 0; step < text.size() && step < kMostSteps; ++step) {
    const unsigned byte = static_cast<unsigned char>(text[step]);
    storage.appendFails = (byte & 0x08) != 0;
    storage.saveFails = (byte & 0x10) != 0;
    switch (byte % 8) {
      case 0:
      case 1:
      case 2: {
        // Each record of the run is told apart by its year.
        const std::string record = FormatLogRecord(TimeStamp{++made, 1, 1, 0, 0, 0}, Reading{1.0, 2.0});
        allowed[record] += 1;
        keeping->Write(storage, kLog, record);
        mustStay.push_back(record);
        if (!storage.appendFails) {
          Require(keeping->Backlog().IsEmpty(), "nothing stays kept after a whole write", text);
        }
        break;
      }
      case 3:
        keeping->WriteKeptRecords(storage, kLog);
        break;
      case 4:
        keeping->Write(storage, kLog, std::string());
        break;
      case 5:
        // Logging off: what was kept goes, and is no longer owed.
        keeping->Write(storage, std::string(), std::string());
        Require(keeping->Backlog().IsEmpty(), "logging off keeps nothing", text);
        mustStay.clear();
        break;
      case 6: {
        // A session's end after which the program goes on.
        keeping->KeepForNextStart(storage, kLog);
        const std::string kept = keeping->Backlog().Text();
        if (!kept.empty() && hasPlace && !storage.saveFails) {
          Require(storage.savedExists && storage.saved == kept, "an end saves exactly what is kept", text);
        }
        break;
      }
      default: {
        // An end and the next start.
        keeping->KeepForNextStart(storage, kLog);
        const std::string kept = keeping->Backlog().Text();
        if (!kept.empty() && hasPlace && !storage.saveFails) {
          Require(storage.savedExists && storage.saved == kept, "an end saves exactly what is kept", text);
        }
        storage.saveFails = false;
        keeping = std::make_unique<LogKeeping>();
        keeping->Restore(storage, place);
        if (!kept.empty() && hasPlace && storage.saved == kept) {
          Require(keeping->Backlog().Text() == kept, "a start takes back what the end saved", text);
        }
        mustStay.clear();
        break;
      }
    }
    const std::set<std::string> kept(keeping->Backlog().Records().begin(), keeping->Backlog().Records().end());
    for (const std::string& record : mustStay) {
      Require(storage.logged.count(record) == 1 || kept.count(record) == 1, "no record of the run is lost", text);
    }
  }

  if (storage.removalFailed) return;
  std::map<std::string, int> written;
  for (const std::string& record : ParseKeptRecords(storage.log).records) written[record] += 1;
  for (const auto& [record, count] : written) {
    Require(count <= allowed[record], "no record reaches the log twice", storage.log);
  }
}

}  // namespace

// Input: the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const KeptRecordsText parsed = ParseKeptRecords(text);

  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    std::size_t end = text.find("\r\n", at);
    at = end == std::string::npos ? text.size() : end + 2;
  }
  Require(parsed.records.size() + parsed.skippedLines == lines, "every line is a record or skipped", text);

  std::size_t searchFrom = 0;
  for (const std::string& record : parsed.records) {
    Require(record.size() >= 2 && record.compare(record.size() - 2, 2, "\r\n") == 0, "a record ends in CR LF", record);
    Require(IsLogRecordLine(record.substr(0, record.size() - 2)), "a record has a record's shape", record);
    std::size_t found = text.find(record, searchFrom);
    Require(found != std::string::npos, "the records stand in the text in their order", record);
    searchFrom = found + record.size();
  }
  const std::size_t told = parsed.skippedLines > kMaxToldProblems ? kMaxToldProblems + 1 : parsed.skippedLines;
  Require(parsed.problems.size() == told, "every skipped line is told, the many in one more line", text);

  RunOver(text);
  return 0;
}
