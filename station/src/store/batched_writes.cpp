#include "store/batched_writes.h"

#include <thread>

namespace station {

BatchedWrites::BatchedWrites(Store& store, std::size_t rowsPerCommit, std::chrono::milliseconds pause)
    : store_(store), rowsPerCommit_(rowsPerCommit), pause_(pause) {
  transaction_.emplace(store_);
}

void BatchedWrites::Wrote() {
  if (++rows_ < rowsPerCommit_) return;
  transaction_->Commit();
  transaction_.reset();
  rows_ = 0;
  std::this_thread::sleep_for(pause_);
  transaction_.emplace(store_);
}

void BatchedWrites::Finish() {
  if (!transaction_) return;
  transaction_->Commit();
  transaction_.reset();
}

}  // namespace station
