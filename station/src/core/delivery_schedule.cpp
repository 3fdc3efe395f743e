#include "core/delivery_schedule.h"

#include <algorithm>

namespace station {

std::int64_t RetryDelay(const DeliveryPolicy& policy, int failures) {
  std::int64_t delay = policy.firstDelaySeconds;
  for (int i = 1; i < failures && delay < policy.maxDelaySeconds; ++i) delay *= 2;
  return std::min(delay, policy.maxDelaySeconds);
}

RetryDecision AfterFailure(const DeliveryPolicy& policy, std::int64_t queuedAt, int failures, std::int64_t now) {
  std::int64_t end = queuedAt + policy.giveUpAfterSeconds;
  if (now >= end) return {true, 0};
  return {false, std::min(now + RetryDelay(policy, failures), end)};
}

std::size_t NotificationToDrop(const DeliveryPolicy& policy, const std::vector<QueuedNotification>& queue) {
  if (queue.size() < policy.queueLimit) return queue.size();
  std::vector<std::size_t> order(queue.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&queue](std::size_t a, std::size_t b) { return queue[a].id < queue[b].id; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const QueuedNotification& older = queue[order[i]];
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const QueuedNotification& later = queue[order[j]];
      if (later.ruleId == older.ruleId && later.target == older.target) return order[i];
    }
  }
  return order.empty() ? 0 : order.front();
}

}  // namespace station
