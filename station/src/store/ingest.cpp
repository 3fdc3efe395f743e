/*
 * Moves queued reports into the database on one writer thread. Submit appends under the mutex and
 * wakes Run, which takes the whole queue as a batch, has WriteBatch store it in one transaction,
 * and then calls each report's callback with its outcome. The mutex guards the queue, the stop
 * flag and the counters; it is not held while the database works, so Submit and Stats do not wait
 * for a commit.
 */
#include "store/ingest.h"

#include <unordered_map>

#include "store/store.h"

namespace station {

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

void Ingest::Run() {
  std::vector<IngestItem> batch;
  std::vector<IngestOutcome> outcomes;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The queue is tested rather than the flag, so a stop still drains what is left.
      if (queue_.empty()) return;  // stopping, and everything taken has been answered
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    // Every report starts as unavailable, so one that WriteBatch never reaches is not answered as
    // stored.
    outcomes.assign(batch.size(), IngestOutcome::kUnavailable);
    WriteBatch(batch, outcomes);
    // Runs after the commit and without the mutex, so a callback may itself call Submit or Stats.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(outcomes[i]);
    batch.clear();
  }
}

void Ingest::WriteBatch(std::vector<IngestItem>& batch, std::vector<IngestOutcome>& outcomes) {
  auto started = std::chrono::steady_clock::now();
  std::size_t stored = 0;
  try {
    // Opened on the first batch, and again on the next batch after a failure has reset it.
    if (!store_) store_ = std::make_unique<Store>(dataFolder_, Store::Mode::kWriter);
    store_->Begin();
    try {
      // Saves a lookup for repeated keys. It must not outlive the transaction, since a rollback
      // also undoes stations made in it.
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
        store_->InsertReading(id, item.time, item.temperatureMicros, item.humidityMicros);
        outcomes[i] = IngestOutcome::kStored;
        // Counts repeated readings too, since InsertReading's result is not looked at.
        ++stored;
      }
      store_->Commit();
    } catch (...) {
      store_->Rollback();
      throw;
    }
  } catch (const SqliteError& e) {
    for (auto& outcome : outcomes) {
      // A report with an unknown station keeps that answer, which does not depend on the commit.
      if (outcome == IngestOutcome::kStored) outcome = IngestOutcome::kUnavailable;
    }
    log_(std::string("cannot store ") + std::to_string(batch.size()) + " reading(s): " + e.what());
    // A full disk leaves the connection sound; anything else may be about the file itself.
    if (e.code() != SQLITE_FULL && e.code() != SQLITE_BUSY) store_.reset();
    return;
  } catch (const std::exception& e) {
    // Out of memory or the like: answered as unavailable like any failed commit, never as stored.
    for (auto& outcome : outcomes) {
      if (outcome == IngestOutcome::kStored) outcome = IngestOutcome::kUnavailable;
    }
    log_(std::string("cannot store ") + std::to_string(batch.size()) + " reading(s): " + e.what());
    store_.reset();
    return;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.commits;
  stats_.readings += stored;
  // Finds the first bound not below the time: 0.003 s passes 0.0005, 0.001 and 0.0025 and lands in
  // slot 3 (up to 0.005); 3 s passes all twelve and lands in slot 12. Each commit counts in one
  // slot only. Failed batches returned earlier and are not counted.
  std::size_t bucket = 0;
  while (bucket < std::size(kCommitSecondsBounds) && seconds > kCommitSecondsBounds[bucket]) ++bucket;
  ++stats_.commitBuckets[bucket];
  stats_.commitSecondsSum += seconds;
}

}  // namespace station
