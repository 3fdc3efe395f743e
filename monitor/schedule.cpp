/*
 * Compares two minute numbers and appends the due sinks in feeding order.
 */
#include "monitor/schedule.h"

TickPlan PlanTick(int previousMinute, int currentMinute, bool windowShown) {
  // Zeroing makes `count` the first free index.
  TickPlan plan = {};
  if (currentMinute != previousMinute) {
    plan.sinks[plan.count++] = TickSink::kLog;
    plan.sinks[plan.count++] = TickSink::kReport;
  }
  if (windowShown) plan.sinks[plan.count++] = TickSink::kStatus;
  return plan;
}
