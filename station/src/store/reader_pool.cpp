#include "store/reader_pool.h"

namespace station {

void ReaderPool::With(const std::function<void(Store&)>& use) {
  std::unique_ptr<Store> store;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      store = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!store) store = std::make_unique<Store>(dataFolder_, Store::Mode::kReader);
  use(*store);  // on a throw the connection is dropped with `store`
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(store));
}

}  // namespace station
