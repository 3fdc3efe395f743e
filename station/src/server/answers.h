#pragma once
// Every answer the station gives, by status code and reason, counted.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/metrics_text.h"
#include "core/report_request.h"

namespace station {

enum class Answer {
  kStored,               // 200 a report committed
  kServed,               // 200 data or a page
  kBadRequest,           // 400 not HTTP the parser accepts
  kBadTarget,            // 400
  kMissingValue,         // 400
  kRepeatedValue,        // 400
  kNotANumber,           // 400
  kOutOfRange,           // 400
  kUnexpectedParameter,  // 400
  kBadParameter,         // 400 a data query's parameter
  kForbiddenNetwork,     // 403
  kUnknownStation,       // 404 tokens only: a path not made by add
  kNotFound,             // 404
  kMethodNotAllowed,     // 405
  kTimeout,              // 408 the header did not arrive in time
  kTargetTooLong,        // 414
  kHeadersTooLarge,      // 431
  kUnavailable,          // 503 the database could not take it or answer
  kCount
};

int StatusOf(Answer answer);
std::string_view ReasonOf(Answer answer);
Answer AnswerFor(ReportRefusal refusal);

class AnswerCounters {
 public:
  void Count(Answer answer) { counts_[static_cast<std::size_t>(answer)].fetch_add(1, std::memory_order_relaxed); }
  std::vector<AnswerCount> Snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Answer::kCount)> counts_{};
};

}  // namespace station
