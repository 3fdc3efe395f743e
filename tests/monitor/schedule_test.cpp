/*
 * Checks which sinks PlanTick picks when the minute goes from one value to another, with the
 * status shown or hidden. Each table row gives the two minute numbers, the shown flag and the
 * expected sinks in order. The parameterised test copies the sinks of the returned plan into a
 * vector and compares it with the row, so a wrong order fails too.
 */
#include "monitor/schedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Names the sinks in failure messages.
void PrintTo(TickSink sink, std::ostream* os) {
  *os << (sink == TickSink::kLog ? "log" : sink == TickSink::kReport ? "report" : "status");
}

namespace {

struct TickCase {
  const char* name;
  int previousMinute;
  int currentMinute;
  bool shown;
  std::vector<TickSink> expected;
};

void PrintTo(const TickCase& c, std::ostream* os) {
  *os << c.name;
}

class PlanTickTest : public testing::TestWithParam<TickCase> {};

TEST_P(PlanTickTest, FeedsLogAndReportOnAMinuteChangeAndThenTheStatusWhileShown) {
  const TickCase& c = GetParam();
  TickPlan plan = PlanTick(c.previousMinute, c.currentMinute, c.shown);
  // An assertion, not an expectation: it ends the case before a count that is too large serves as
  // the end of the range copied below.
  ASSERT_LE(plan.count, 3u);
  EXPECT_EQ(c.expected, std::vector<TickSink>(plan.sinks, plan.sinks + plan.count));
}

const TickSink kLog = TickSink::kLog;
const TickSink kReport = TickSink::kReport;
const TickSink kStatus = TickSink::kStatus;

// A change need not be forward: 15 to 14 feeds the log and the report just as 15 to 16 does.
const TickCase kTickCases[] = {
    {"SameMinuteHidden", 15, 15, false, {}},
    {"SameMinuteShown", 15, 15, true, {kStatus}},
    {"NextMinuteHidden", 15, 16, false, {kLog, kReport}},
    {"NextMinuteShown", 15, 16, true, {kLog, kReport, kStatus}},
    {"ClockSetBackCountsAsAChange", 15, 14, false, {kLog, kReport}},
    {"ClockSetBackShown", 15, 14, true, {kLog, kReport, kStatus}},
    // 10:15:40 to 11:15:41: the hour plays no part, only the minute number.
    {"HourJumpWithinTheSameMinuteNumber", 15, 15, false, {}},
    {"PastTheHour", 59, 0, false, {kLog, kReport}},
    {"BackOverTheHour", 0, 59, true, {kLog, kReport, kStatus}},
    // A long pause gives one record whatever the number of minutes missed.
    {"ManyMinutesLater", 3, 41, false, {kLog, kReport}},
};

INSTANTIATE_TEST_SUITE_P(Table, PlanTickTest, testing::ValuesIn(kTickCases),
                         [](const testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

}  // namespace
