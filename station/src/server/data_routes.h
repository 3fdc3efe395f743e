#pragma once
// The station's answers to everything that is not a report: the JSON API, the CSV export, the
// metrics, the health check and the page. Each takes the request target and gives a whole
// answer; the HTTP framing is the session's.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/answers.h"
#include "store/ingest.h"
#include "store/store.h"

namespace station {

struct HttpAnswer {
  Answer answer = Answer::kServed;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Read-only connections to the database, one per request at a time, kept for the next. One that
// failed is dropped, so a database that comes back is opened afresh.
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

struct DataContext {
  ReaderPool& readers;
  const AnswerCounters& counters;
  const Ingest& ingest;
  std::function<std::int64_t()> now;  // unix seconds
};

HttpAnswer ServeData(std::string_view target, DataContext& context);

}  // namespace station
