#include "store/batched_writes.h"

#include <thread>

namespace station {

BatchedWrites::BatchedWrites(Store& store, std::size_t rowsPerCommit, std::chrono::milliseconds pause)
    : store_(store), rowsPerCommit_(rowsPerCommit), pause_(pause) {}

bool BatchedWrites::InsertReading(std::int64_t stationId, std::int64_t time, const Measurement& value) {
  if (!transaction_) transaction_.emplace(store_);
  bool added = store_.InsertReading(stationId, time, value);
  if (++rows_ >= rowsPerCommit_) {
    Finish();
    std::this_thread::sleep_for(pause_);
  }
  return added;
}

void BatchedWrites::Finish() {
  if (transaction_) transaction_->Commit();
  transaction_.reset();
  rows_ = 0;
}

}  // namespace station
