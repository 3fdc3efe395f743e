// Fuzzes the range planner with any from, to and points a client can give, and more (times past
// the years 1 to 9999, points below 1, from after to). Properties: the plan comes in at most
// kMaxPlanSteps steps; its width is a raw width or a multiple of a summary width; the buckets
// touched are at most the points asked (two for one point across 1970, where every width has a
// boundary); and the cells a query reads for it (raw rows at both ends, whole summary cells in
// between) lie inside the range, each in one bucket, and merge into buckets in time order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "core/buckets.h"
#include "core/civil_time.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
T Take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  std::size_t n = std::min(size, sizeof value);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

bool Contains(const std::int64_t* begin, const std::int64_t* end, std::int64_t value) {
  return std::find(begin, end, value) != end;
}

// The cells a range query reads for the plan, in time order: raw readings at the range's ends and
// around its whole summary cells, and the first and last few of those cells (a long range holds
// millions; the ones between behave alike).
std::vector<station::Cell> CellsFor(std::int64_t from, std::int64_t to, const station::BucketPlan& plan) {
  std::vector<station::Cell> cells;
  // Raw rows in [first, last] only, as the query reads them around the summaries.
  auto raw = [&](std::int64_t time, std::int64_t first, std::int64_t last) {
    if (time >= first && time <= last && (cells.empty() || cells.back().start < time)) {
      cells.push_back(station::RawCell(time, 1, 2));
    }
  };
  if (plan.granule == 0) {
    raw(from, from, to);
    raw(from + (to - from) / 2, from, to);
    raw(to, from, to);
    return cells;
  }
  station::RangeSplit split = station::SplitRange(from, to, plan.granule);
  Require(split.innerStart % plan.granule == 0 && split.innerEnd % plan.granule == 0);
  Require(split.innerStart <= split.innerEnd);
  Require(split.innerStart >= from);
  if (split.innerEnd > split.innerStart) Require(split.innerEnd <= to + 1);
  raw(from, from, std::min(to, split.innerStart - 1));
  raw(split.innerStart - 1, from, std::min(to, split.innerStart - 1));
  std::int64_t whole = (split.innerEnd - split.innerStart) / plan.granule;
  for (std::int64_t i = 0; i < whole; ++i) {
    if (i == 3 && whole > 6) i = whole - 3;
    std::int64_t start = split.innerStart + i * plan.granule;
    cells.push_back(station::Cell{start, 2, 1, 3, 4, 2, 2, 4});
  }
  raw(split.innerEnd, split.innerEnd, to);
  raw(to, split.innerEnd, to);
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Either any two times, or two near one of the times where rounding turns: 1970, the first
  // second of year 1, the last of year 9999, today.
  const std::int64_t kAnchors[] = {0, station::kEarliestSecond, station::kLatestSecond, 1767225600};
  std::uint8_t mode = Take<std::uint8_t>(data, size);
  std::int64_t from = 0, to = 0;
  if (mode % 2 == 0) {
    from = Take<std::int64_t>(data, size);
    to = Take<std::int64_t>(data, size);
  } else {
    std::int64_t anchor = kAnchors[(mode / 2) % std::size(kAnchors)];
    from = anchor + Take<std::int32_t>(data, size);
    to = anchor + Take<std::int32_t>(data, size);
  }
  int points = Take<std::int32_t>(data, size);
  if (mode & 0x80) points = 1 + static_cast<int>(static_cast<std::uint32_t>(points) % 10000);

  station::BucketPlan plan = station::PlanBuckets(from, to, points);

  // What the planner promises to take the arguments as.
  from = std::clamp(from, station::kEarliestSecond, station::kLatestSecond);
  to = std::clamp(to, station::kEarliestSecond, station::kLatestSecond);
  if (from > to) std::swap(from, to);
  points = std::max(points, 1);

  Require(plan.steps >= 1 && plan.steps <= station::kMaxPlanSteps);
  Require(plan.width > 0);
  if (plan.granule == 0) {
    Require(Contains(std::begin(station::kRawWidths), std::end(station::kRawWidths), plan.width));
  } else {
    Require(Contains(std::begin(station::kSummaryWidths), std::end(station::kSummaryWidths), plan.granule));
    Require(plan.width % plan.granule == 0);
  }
  std::int64_t touched = station::BucketsTouched(from, to, plan.width);
  if (points == 1 && from < 0 && to >= 0) {
    Require(touched == 2);
  } else {
    Require(touched >= 1 && touched <= points);
  }

  std::vector<station::Cell> cells = CellsFor(from, to, plan);
  station::BucketAccumulator accumulator(plan.width);
  std::int64_t count = 0;
  for (const station::Cell& cell : cells) {
    // A summary cell lies in one bucket: its first and last second share it.
    std::int64_t last = cell.start + (cell.count == 1 ? 0 : plan.granule - 1);
    Require(station::FloorDiv(cell.start, plan.width) == station::FloorDiv(last, plan.width));
    Require(cell.start >= from && last <= to);
    accumulator.Add(cell);
    count += cell.count;
  }
  const std::vector<station::Cell>& buckets = accumulator.buckets();
  Require(static_cast<std::int64_t>(buckets.size()) <= touched);
  std::int64_t merged = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    Require(station::FloorDiv(buckets[i].start, plan.width) * plan.width == buckets[i].start);
    Require(buckets[i].start + plan.width > from && buckets[i].start <= to);
    if (i > 0) Require(buckets[i].start > buckets[i - 1].start);
    merged += buckets[i].count;
  }
  Require(merged == count);
  return 0;
}
