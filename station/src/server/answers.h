#pragma once
// Every answer the station gives: its status code, the reason under which it is counted and
// logged, and the text of its body when it has no other, in one table; and the counts of each.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/metrics_text.h"
#include "core/report_request.h"

namespace station {

enum class Answer {
  kStored,               // a report committed
  kServed,               // data or a page
  kBadRequest,           // not HTTP the parser accepts
  kBadTarget,            // a report whose target is not a path
  kMissingValue,         // a report with one of its two values
  kRepeatedValue,        // a report with a value given twice
  kNotANumber,           // a report value that is not a plain decimal
  kOutOfRange,           // a report value no meter gives
  kUnexpectedParameter,  // a report with a parameter beside its values
  kBadParameter,         // a data query's parameter
  kForbiddenNetwork,     // a client outside the allowed networks
  kUnknownStation,       // tokens only: a report path not made by add
  kNotFound,             // no such page, route or station
  kMethodNotAllowed,     // neither GET nor HEAD
  kTimeout,              // the request's header did not arrive in time
  kTargetTooLong,        // a target past the limit
  kTooManyExports,       // a long answer beyond the exports allowed at once
  kHeadersTooLarge,      // a header past the limit
  kInternalError,        // the station failed at something it should not have
  kUnavailable,          // the database could not take a reading or answer
  kCount
};

struct AnswerInfo {
  Answer answer;
  int status;
  std::string_view reason;  // as counted in the metrics and written in the log
  std::string_view text;    // the body, where the answer has nothing more particular to say
};

inline constexpr std::array<AnswerInfo, static_cast<std::size_t>(Answer::kCount)> kAnswers = {{
    {Answer::kStored, 200, "stored", "stored\n"},
    {Answer::kServed, 200, "served", "ok\n"},
    {Answer::kBadRequest, 400, "bad_request", "not an HTTP request this station reads\n"},
    {Answer::kBadTarget, 400, "bad_target", "the target is not a path\n"},
    {Answer::kMissingValue, 400, "missing_value", "a report needs both temp and humid\n"},
    {Answer::kRepeatedValue, 400, "repeated_value", "temp or humid is given twice\n"},
    {Answer::kNotANumber, 400, "not_a_number", "temp and humid must be plain decimal numbers\n"},
    {Answer::kOutOfRange, 400, "out_of_range", "temp must lie within -50..150 and humid within -5..105\n"},
    {Answer::kUnexpectedParameter, 400, "unexpected_parameter", "a report holds only temp and humid\n"},
    {Answer::kBadParameter, 400, "bad_parameter", "a parameter of the query is not one this route takes\n"},
    {Answer::kForbiddenNetwork, 403, "forbidden_network", "forbidden\n"},
    {Answer::kUnknownStation, 404, "unknown_station", "no such station\n"},
    {Answer::kNotFound, 404, "not_found", "not found\n"},
    {Answer::kMethodNotAllowed, 405, "method_not_allowed", "only GET and HEAD\n"},
    {Answer::kTimeout, 408, "timeout", "the request's header did not arrive in time\n"},
    {Answer::kTargetTooLong, 414, "target_too_long", "the target is too long\n"},
    {Answer::kTooManyExports, 429, "too_many_exports",
     "too many exports at once from this address or in all; try again later\n"},
    {Answer::kHeadersTooLarge, 431, "headers_too_large", "the request is too large\n"},
    {Answer::kInternalError, 500, "internal_error", "the station could not answer this request\n"},
    {Answer::kUnavailable, 503, "unavailable", "the database is unavailable\n"},
}};

// The table is indexed by the answer itself: a row missing or out of place is a build error.
constexpr bool ListsEveryAnswerInOrder() {
  for (std::size_t i = 0; i < kAnswers.size(); ++i) {
    if (kAnswers[i].answer != static_cast<Answer>(i) || kAnswers[i].status == 0 || kAnswers[i].reason.empty()) {
      return false;
    }
  }
  return true;
}
static_assert(ListsEveryAnswerInOrder(), "kAnswers lists every Answer once, in the enum's order");

constexpr const AnswerInfo& InfoOf(Answer answer) {
  return kAnswers[static_cast<std::size_t>(answer)];
}
constexpr int StatusOf(Answer answer) {
  return InfoOf(answer).status;
}
constexpr std::string_view ReasonOf(Answer answer) {
  return InfoOf(answer).reason;
}
constexpr std::string_view TextOf(Answer answer) {
  return InfoOf(answer).text;
}

Answer AnswerFor(ReportRefusal refusal);

class AnswerCounters {
 public:
  void Count(Answer answer) { counts_[static_cast<std::size_t>(answer)].fetch_add(1, std::memory_order_relaxed); }
  std::vector<AnswerCount> Snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, kAnswers.size()> counts_{};
};

}  // namespace station
