#pragma once
// Read-only stores of one data folder, one per request at a time, kept for the next. One that
// failed is dropped, so a database that comes back is opened afresh.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store.h"

namespace station {

class ReaderPool {
 public:
  explicit ReaderPool(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}
  // Runs `use` with a reader; throws what opening or `use` throws.
  void With(const std::function<void(Store&)>& use);

 private:
  std::string dataFolder_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Store>> idle_;
};

}  // namespace station
