#pragma once
// The station's answers to everything that is not a report: the JSON API, the CSV export, the
// metrics, the health check and the page. Each takes the request target and gives a whole
// answer, or (the CSV export) the source of one to be sent in pieces; the HTTP framing is the
// session's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/answers.h"
#include "store/ingest.h"
#include "store/reader_pool.h"
#include "store/store.h"

namespace station {

// The body of a long answer, made piece by piece as the client takes it, so that neither the
// station's memory nor a reader of the database grows with the answer.
class AnswerPieces {
 public:
  virtual ~AnswerPieces() = default;
  // The next piece (never empty, at most about kAnswerPieceBytes), or "" once the body is whole.
  // Called on the data routes' pool, one call at a time; throws what the store throws.
  virtual std::string Next() = 0;
};

inline constexpr std::size_t kAnswerPieceBytes = 64 * 1024;

struct HttpAnswer {
  Answer answer = Answer::kServed;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;  // unused when `pieces` is set
  std::vector<std::pair<std::string, std::string>> headers;
  // Set for an answer sent in pieces: nothing is read for it before its first Next().
  std::shared_ptr<AnswerPieces> pieces;
};

struct DataContext {
  ReaderPool& readers;
  const AnswerCounters& counters;
  const Ingest& ingest;
  std::function<std::int64_t()> now;  // unix seconds
};

HttpAnswer ServeData(std::string_view target, DataContext& context);

}  // namespace station
