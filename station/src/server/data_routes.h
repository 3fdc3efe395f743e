#pragma once
// The station's answers to everything that is not a report: the JSON API, the CSV export, the
// metrics, the health check and the page. Each takes the request target and gives a whole
// answer; the HTTP framing is the session's.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/answers.h"
#include "store/ingest.h"
#include "store/reader_pool.h"
#include "store/store.h"

namespace station {

struct HttpAnswer {
  Answer answer = Answer::kServed;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct DataContext {
  ReaderPool& readers;
  const AnswerCounters& counters;
  const Ingest& ingest;
  std::function<std::int64_t()> now;  // unix seconds
};

HttpAnswer ServeData(std::string_view target, DataContext& context);

}  // namespace station
