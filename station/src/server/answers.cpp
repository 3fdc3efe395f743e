#include "server/answers.h"

#include <string>

namespace station {

Answer AnswerFor(ReportRefusal refusal) {
  switch (refusal) {
    case ReportRefusal::kBadTarget:
      return Answer::kBadTarget;
    case ReportRefusal::kMissingValue:
      return Answer::kMissingValue;
    case ReportRefusal::kRepeatedValue:
      return Answer::kRepeatedValue;
    case ReportRefusal::kNotANumber:
      return Answer::kNotANumber;
    case ReportRefusal::kOutOfRange:
      return Answer::kOutOfRange;
    case ReportRefusal::kUnexpectedParameter:
      return Answer::kUnexpectedParameter;
  }
  // Only a value outside the enum reaches here; the compiler warns when a refusal is missing above.
  return Answer::kBadRequest;
}

std::vector<AnswerCount> AnswerCounters::Snapshot() const {
  std::vector<AnswerCount> counts;
  counts.reserve(kAnswers.size());
  for (const AnswerInfo& info : kAnswers) {
    counts.push_back(AnswerCount{info.status, std::string(info.reason),
                                 counts_[static_cast<std::size_t>(info.answer)].load(std::memory_order_relaxed)});
  }
  return counts;
}

}  // namespace station
