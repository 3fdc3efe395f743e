#include "core/buckets.h"

#include <algorithm>
#include <utility>

#include "core/civil_time.h"

namespace station {

namespace {

std::int64_t RoundUp(std::int64_t value, std::int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// The widest summary narrower than the wanted width, so that a bucket holds several of its cells
// (the finest when none is narrower).
std::int64_t GranuleFor(std::int64_t wanted) {
  std::int64_t granule = kSummaryWidths[0];
  for (std::int64_t width : kSummaryWidths) {
    if (width < wanted) granule = width;
  }
  return granule;
}

// A width for which [from, to] touches at most `points` buckets, found without a search (from <=
// to, both within the years 1 to 9999). Touched buckets are at most ceil((to - from) / width) + 1,
// so any width above (to - from) / (points - 1) does. For one point the range must lie in one
// bucket: bucket 0 when it starts at or after 1970, bucket -1 when it ends before; across 1970 no
// width gives one bucket, and the wider of the two gives two.
std::int64_t SureWidth(std::int64_t from, std::int64_t to, int points) {
  if (points >= 2) return (to - from) / (points - 1) + 1;
  if (from >= 0) return to + 1;
  if (to < 0) return -from;
  return std::max(to + 1, -from);
}

}  // namespace

std::int64_t BucketsTouched(std::int64_t from, std::int64_t to, std::int64_t width) {
  return FloorDiv(to, width) - FloorDiv(from, width) + 1;
}

BucketPlan PlanBuckets(std::int64_t from, std::int64_t to, int points) {
  // Clamped first, so that no sum below can overflow.
  from = std::clamp(from, kEarliestSecond, kLatestSecond);
  to = std::clamp(to, kEarliestSecond, kLatestSecond);
  if (from > to) std::swap(from, to);
  points = std::max(points, 1);
  std::int64_t span = to - from + 1;
  std::int64_t wanted = (span + points - 1) / points;
  BucketPlan plan;
  auto fits = [&](std::int64_t width) {
    ++plan.steps;
    return BucketsTouched(from, to, width) <= points;
  };
  // Below the finest summary, widths read from raw rows: a range that needs them is at most a few
  // thousand rows.
  if (wanted <= kSummaryWidths[0]) {
    for (std::int64_t width : kRawWidths) {
      if (width >= wanted && fits(width)) {
        plan.width = width;
        return plan;
      }
    }
  }
  // Above it, whole multiples of one summary width, so that every summary cell lies in one
  // bucket. The first multiple at least as wide as wanted touches at most one bucket too many; a
  // few wider ones shift the boundaries, and nearly always one of them fits.
  plan.granule = GranuleFor(wanted);
  std::int64_t width = RoundUp(wanted, plan.granule);
  for (int step = 0; step < kGranuleSteps; ++step, width += plan.granule) {
    if (fits(width)) {
      plan.width = width;
      return plan;
    }
  }
  ++plan.steps;
  plan.width = RoundUp(SureWidth(from, to, points), plan.granule);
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
