#pragma once
// The one writer of received readings. Reports are queued from any thread; a thread of its own
// takes everything queued, writes it in one transaction and commits, then tells each report its
// outcome. Reports that arrive while a commit runs share the next one, so the commits grow with
// the load and no report waits for a timer; a report is told "stored" only after its commit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/measurement.h"

namespace station {

class Store;

enum class IngestOutcome {
  kStored,          // committed
  kUnknownStation,  // tokens only, and the key was not made by `add`
  kUnavailable,     // the database could not take it (full, read-only, locked): nothing written
};

struct IngestItem {
  std::string key;
  std::int64_t time = 0;
  Measurement value;
  bool tokensOnly = false;
  std::function<void(IngestOutcome)> done;  // called on the writer's thread: must not block
};

// Counters the metrics read; written by the writer thread only.
struct IngestStats {
  std::uint64_t commits = 0;
  std::uint64_t readings = 0;
  std::vector<std::uint64_t> commitBuckets;  // per bound of kCommitSecondsBounds, then +Inf
  double commitSecondsSum = 0;
};

inline constexpr double kCommitSecondsBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                  0.05,   0.1,   0.25,   0.5,   1,    2.5};

class Ingest {
 public:
  // The writer opens its own connection to the folder's database (making it when missing), and
  // opens it again after a failure that may have been the file's (read-only, removed, I/O), so
  // that it recovers by itself once the cause is gone.
  explicit Ingest(std::string dataFolder, std::function<void(const std::string&)> log);
  ~Ingest();  // finishes everything queued, then stops
  Ingest(const Ingest&) = delete;
  Ingest& operator=(const Ingest&) = delete;

  void Submit(IngestItem item);
  IngestStats Stats() const;
  // Why the last write failed (or the writer could not open the database), cleared by the next
  // write that succeeds. While it is set, the writer tries a write every kProbeInterval even when
  // no report comes, so that it clears by itself once the cause is gone.
  std::optional<std::string> WriteProblem() const;

  static constexpr std::chrono::seconds kProbeInterval{5};

 private:
  void Run();
  void WriteBatch(std::vector<IngestItem>& batch, std::vector<IngestOutcome>& outcomes);
  void Probe();
  // Opens the store when it is not open; false (with the problem set) when it cannot be opened.
  bool Open();
  void SetProblem(std::optional<std::string> problem);

  std::string dataFolder_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<Store> store_;  // the writer thread's only
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<IngestItem> queue_;
  bool stopping_ = false;
  IngestStats stats_;
  std::optional<std::string> problem_;
  std::thread thread_;  // last: started when everything above exists
};

}  // namespace station
