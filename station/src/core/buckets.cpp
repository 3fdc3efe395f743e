#include "core/buckets.h"

#include <algorithm>

#include "core/civil_time.h"

namespace station {

std::int64_t BucketsTouched(std::int64_t from, std::int64_t to, std::int64_t width) {
  return FloorDiv(to, width) - FloorDiv(from, width) + 1;
}

BucketPlan PlanBuckets(std::int64_t from, std::int64_t to, int points) {
  std::int64_t span = to - from + 1;
  std::int64_t wanted = std::max<std::int64_t>(1, (span + points - 1) / points);
  // Below 10 minutes, widths that divide 10 minutes, read from raw rows: a range that needs them
  // is at most a few thousand rows. From 10 minutes up, whole multiples of the widest summary that
  // fits, so that every summary cell lies in one bucket.
  BucketPlan plan;
  static const std::int64_t kFine[] = {60, 120, 300, 600};
  if (wanted <= 600) {
    for (std::int64_t width : kFine) {
      if (width >= wanted && BucketsTouched(from, to, width) <= points) {
        plan.width = width;
        return plan;
      }
    }
  }
  plan.granule = wanted <= 3600 ? 600 : wanted <= 86400 ? 3600 : 86400;
  plan.width = (wanted + plan.granule - 1) / plan.granule * plan.granule;
  while (BucketsTouched(from, to, plan.width) > points) plan.width += plan.granule;
  return plan;
}

void BucketAccumulator::Add(const Cell& cell) {
  std::int64_t start = FloorDiv(cell.start, width_) * width_;
  if (buckets_.empty() || buckets_.back().start != start) {
    Cell bucket = cell;
    bucket.start = start;
    buckets_.push_back(bucket);
    return;
  }
  Cell& b = buckets_.back();
  b.count += cell.count;
  b.temperatureMin = std::min(b.temperatureMin, cell.temperatureMin);
  b.temperatureMax = std::max(b.temperatureMax, cell.temperatureMax);
  b.temperatureSum += cell.temperatureSum;
  b.humidityMin = std::min(b.humidityMin, cell.humidityMin);
  b.humidityMax = std::max(b.humidityMax, cell.humidityMax);
  b.humiditySum += cell.humiditySum;
}

RangeSplit SplitRange(std::int64_t from, std::int64_t to, std::int64_t granule) {
  RangeSplit split;
  split.innerStart = FloorDiv(from + granule - 1, granule) * granule;
  split.innerEnd = FloorDiv(to + 1, granule) * granule;
  if (split.innerEnd < split.innerStart) split.innerEnd = split.innerStart;
  return split;
}

}  // namespace station
