/*
 * Maps an Answer to its HTTP status and to a reason word, and turns the running counters into rows
 * that carry both. A refused report enters through AnswerFor, which picks the Answer that StatusOf
 * and ReasonOf then describe. The enum's values double as indexes into the counters, so a new
 * Answer goes before kCount; it needs a case in ReasonOf, and one in StatusOf unless 400 fits.
 */
#include "server/answers.h"

#include <string>

namespace station {

int StatusOf(Answer answer) {
  switch (answer) {
    case Answer::kStored:
    case Answer::kServed:
      return 200;
    case Answer::kForbiddenNetwork:
      return 403;
    case Answer::kUnknownStation:
    case Answer::kNotFound:
      return 404;
    case Answer::kMethodNotAllowed:
      return 405;
    case Answer::kTimeout:
      return 408;
    case Answer::kTargetTooLong:
      return 414;
    case Answer::kHeadersTooLarge:
      return 431;
    case Answer::kUnavailable:
      return 503;
    // The various bad requests end here: kMissingValue and kNotANumber both give 400 and are told
    // apart by their reason.
    default:
      return 400;
  }
}

std::string_view ReasonOf(Answer answer) {
  switch (answer) {
    case Answer::kStored:
      return "stored";
    case Answer::kServed:
      return "served";
    case Answer::kBadRequest:
      return "bad_request";
    case Answer::kBadTarget:
      return "bad_target";
    case Answer::kMissingValue:
      return "missing_value";
    case Answer::kRepeatedValue:
      return "repeated_value";
    case Answer::kNotANumber:
      return "not_a_number";
    case Answer::kOutOfRange:
      return "out_of_range";
    case Answer::kUnexpectedParameter:
      return "unexpected_parameter";
    case Answer::kBadParameter:
      return "bad_parameter";
    case Answer::kForbiddenNetwork:
      return "forbidden_network";
    case Answer::kUnknownStation:
      return "unknown_station";
    case Answer::kNotFound:
      return "not_found";
    case Answer::kMethodNotAllowed:
      return "method_not_allowed";
    case Answer::kTimeout:
      return "timeout";
    case Answer::kTargetTooLong:
      return "target_too_long";
    case Answer::kHeadersTooLarge:
      return "headers_too_large";
    case Answer::kUnavailable:
      return "unavailable";
    // A size, not an answer. As this switch has no default, compilers that check switches over
    // enums can report a missing case.
    case Answer::kCount:
      break;
  }
  return "unknown";
}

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
  return Answer::kBadRequest;
}

// The counters are loaded one by one while requests may still be counting, so the rows need not
// show one instant. An answer not given so far has a row with 0.
std::vector<AnswerCount> AnswerCounters::Snapshot() const {
  std::vector<AnswerCount> counts;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    // Holds because the enumerators run from 0 without gaps: index 5 is kRepeatedValue, so its row
    // has 400 and repeated_value.
    Answer answer = static_cast<Answer>(i);
    counts.push_back(AnswerCount{StatusOf(answer), std::string(ReasonOf(answer)), counts_[i].load()});
  }
  return counts;
}

}  // namespace station
