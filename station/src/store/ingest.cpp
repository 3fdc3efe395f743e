#include "store/ingest.h"

#include <unordered_map>

#include "store/store.h"
#include "store/transaction.h"

namespace station {

namespace {

void Unavailable(std::vector<IngestOutcome>& outcomes) {
  for (auto& outcome : outcomes) {
    if (outcome == IngestOutcome::kStored) outcome = IngestOutcome::kUnavailable;
  }
}

}  // namespace

Ingest::Ingest(std::string dataFolder, std::function<void(const std::string&)> log)
    : dataFolder_(std::move(dataFolder)), log_(std::move(log)) {
  // One slot more than there are bounds, for commits slower than the last bound.
  stats_.commitBuckets.assign(std::size(kCommitSecondsBounds) + 1, 0);
  thread_ = std::thread([this] { Run(); });
}

Ingest::~Ingest() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, or the writer could test the condition, miss the notify and sleep on
    // while join waits forever.
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Ingest::Submit(IngestItem item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
  }
  wake_.notify_one();
}

IngestStats Ingest::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

std::optional<std::string> Ingest::WriteProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

void Ingest::SetProblem(std::optional<std::string> problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  problem_ = std::move(problem);
}

void Ingest::Run() {
  Open();  // at once, so that a database that cannot be opened shows before the first report
  std::vector<IngestItem> batch;
  std::vector<IngestOutcome> outcomes;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [this] { return stopping_ || !queue_.empty(); };
      if (problem_) {
        if (!wake_.wait_for(lock, kProbeInterval, ready)) {
          lock.unlock();
          Probe();
          continue;
        }
      } else {
        wake_.wait(lock, ready);
      }
      if (queue_.empty()) return;  // stopping, and everything taken has been answered
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    outcomes.assign(batch.size(), IngestOutcome::kUnavailable);
    WriteBatch(batch, outcomes);
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(outcomes[i]);
    batch.clear();
  }
}

bool Ingest::Open() {
  if (store_) return true;
  try {
    store_ = std::make_unique<Store>(dataFolder_, Store::Mode::kCreate);
    return true;
  } catch (const std::exception& e) {
    SetProblem(std::string("the database cannot take readings: ") + e.what());
    return false;
  }
}

void Ingest::Probe() {
  if (!Open()) return;
  std::optional<std::string> problem = store_->Problem();
  // The file itself may be the cause (read-only, replaced): the next try opens it afresh.
  if (problem) store_.reset();
  SetProblem(std::move(problem));
}

void Ingest::WriteBatch(std::vector<IngestItem>& batch, std::vector<IngestOutcome>& outcomes) {
  auto started = std::chrono::steady_clock::now();
  std::size_t stored = 0;
  std::size_t droppedAlerts = 0;
  try {
    if (!store_) store_ = std::make_unique<Store>(dataFolder_, Store::Mode::kCreate);
    Transaction transaction(*store_);
    std::unordered_map<std::string, std::int64_t> ids;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const IngestItem& item = batch[i];
      if (item.tokensOnly) {
        auto station = store_->FindStation(item.key);
        if (!station || !station->madeByAdd) {
          outcomes[i] = IngestOutcome::kUnknownStation;
          continue;
        }
      }
      auto found = ids.find(item.key);
      std::int64_t id = found != ids.end() ? found->second : ids[item.key] = store_->StationIdFor(item.key);
      // A second report of the same values in the same second is that reading again.
      // A new reading steps the station's alert rules in this same transaction: a crash loses
      // neither the reading nor the change of state and its notifications, and announces none twice.
      if (store_->InsertReading(id, item.time, item.value)) {
        droppedAlerts += store_->StepAlertsOnReading(id, item.time, item.value, DeliveryPolicy{}).dropped;
      }
      outcomes[i] = IngestOutcome::kStored;
      ++stored;
    }
    transaction.Commit();
  } catch (const StoreError& e) {
    Unavailable(outcomes);
    std::string reason = e.what();
    log_("cannot store " + std::to_string(batch.size()) + " reading(s): " + reason);
    SetProblem("the database cannot take readings: " + reason);
    // A full disk or a lock leaves the connection sound; anything else may be about the file itself.
    if (e.kind() != StoreError::Kind::kFull && e.kind() != StoreError::Kind::kBusy) store_.reset();
    return;
  } catch (const std::exception& e) {
    // Out of memory or the like: answered as unavailable like any failed commit, never as stored.
    Unavailable(outcomes);
    std::string reason = e.what();
    log_("cannot store " + std::to_string(batch.size()) + " reading(s): " + reason);
    SetProblem("the readings could not be stored: " + reason);
    store_.reset();
    return;
  }
  if (droppedAlerts > 0) {
    log_("the alert queue is full: " + std::to_string(droppedAlerts) + " older notification(s) dropped");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::lock_guard<std::mutex> lock(mutex_);
  problem_.reset();
  ++stats_.commits;
  stats_.readings += stored;
  std::size_t bucket = 0;
  while (bucket < std::size(kCommitSecondsBounds) && seconds > kCommitSecondsBounds[bucket]) ++bucket;
  ++stats_.commitBuckets[bucket];
  stats_.commitSecondsSum += seconds;
}

}  // namespace station
