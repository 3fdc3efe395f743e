#ifndef DEWLARK_MONITOR_SCHEDULE_H
#define DEWLARK_MONITOR_SCHEDULE_H

// Which outputs one timer tick feeds. No <windows.h> here, so that the decision can be built and
// fuzzed on any host.

#include <cstddef>

// The three places a reading can go. Each gets a reading of its own.
enum class TickSink { kLog, kReport, kStatus };

// The sinks of one tick, in the order they are to be fed.
struct TickPlan {
  TickSink sinks[3];
  std::size_t count;
};

// The plan for a tick at `currentMinute` (0 to 59) after one at `previousMinute`: the log and then
// the report when the minute number differs, whichever way the clock went, and after them the
// status while the window is shown. Only the minute number counts: a clock that moved by whole
// hours, or a pause that ended at the same minute of a later hour, gives no record.
TickPlan PlanTick(int previousMinute, int currentMinute, bool windowShown);

#endif
