#pragma once
// When a notification that could not be delivered is tried again, when it is given up, and which
// one makes room when the queue is full. Plain arithmetic on seconds: the sender thread and the
// store that keeps the queue ask these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace station {

struct DeliveryPolicy {
  std::int64_t firstDelaySeconds = 10;      // after the first failure; doubled after each further one
  std::int64_t maxDelaySeconds = 3600;      // the delay grows no longer than this
  std::int64_t giveUpAfterSeconds = 86400;  // counted from when it was queued; then it is dropped
  std::size_t queueLimit = 1000;            // notifications waiting, over all targets
};

// The wait after `failures` failed attempts (1 for the first): 10 s, 20 s, 40 s, ... up to an hour.
std::int64_t RetryDelay(const DeliveryPolicy& policy, int failures);

struct RetryDecision {
  bool drop = false;             // given up: counted as dropped and logged
  std::int64_t nextAttempt = 0;  // when not dropped
};
// After an attempt at `now` failed, the notification queued at `queuedAt` having failed `failures`
// times in all. The last attempt falls at the end of the day rather than past it.
RetryDecision AfterFailure(const DeliveryPolicy& policy, std::int64_t queuedAt, int failures, std::int64_t now);

struct QueuedNotification {
  std::int64_t id = 0;  // ascending in the order they were queued
  std::int64_t ruleId = 0;
  std::string target;  // the URL or the mail address
};
// The index of the one to drop so that one more fits, or queue.size() when there is room. First
// the oldest notification that a later one for the same rule and target follows (a firing whose
// resolution is queued too: the later one still tells what happened); else the oldest of all.
std::size_t NotificationToDrop(const DeliveryPolicy& policy, const std::vector<QueuedNotification>& queue);

}  // namespace station
