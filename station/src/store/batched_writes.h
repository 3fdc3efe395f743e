#pragma once
// Many readings written in transactions of a bounded size with a pause between them, so that
// another writer of the same database (a running station taking reports) gets the write lock
// between two batches instead of waiting for the whole job: a report then waits for one batch at
// most. A batch begins with its first reading, so that nothing else the job does (reading its
// files, say) holds the lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/measurement.h"
#include "store/store.h"
#include "store/transaction.h"

namespace station {

class BatchedWrites {
 public:
  // About 20 ms of import work per batch; the pause is longer than the millisecond at which a
  // waiting writer tries the lock again.
  static constexpr std::size_t kRowsPerCommit = 2000;
  static constexpr std::chrono::milliseconds kPause{2};

  explicit BatchedWrites(Store& store, std::size_t rowsPerCommit = kRowsPerCommit,
                         std::chrono::milliseconds pause = kPause);
  // Rolls back the readings written since the last commit unless Finish() ran.
  ~BatchedWrites() = default;
  BatchedWrites(const BatchedWrites&) = delete;
  BatchedWrites& operator=(const BatchedWrites&) = delete;

  // Store::InsertReading in the open batch, begun when none is; a full batch is committed at
  // once and followed by the pause.
  bool InsertReading(std::int64_t stationId, std::int64_t time, const Measurement& value);
  // Commits the readings written since the last commit.
  void Finish();

 private:
  Store& store_;
  std::size_t rowsPerCommit_;
  std::chrono::milliseconds pause_;
  std::size_t rows_ = 0;
  std::optional<Transaction> transaction_;
};

}  // namespace station
