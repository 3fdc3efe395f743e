#include "store/range_query.h"

#include <algorithm>

#include "store/transaction.h"

namespace station {

namespace {

void AddRaw(BucketAccumulator& accumulator, const std::vector<StoredReading>& rows) {
  for (const auto& r : rows) accumulator.Add(RawCell(r.time, r.value.temperatureMicros, r.value.humidityMicros));
}

std::vector<Cell> AsCells(const std::vector<StoredReading>& rows) {
  std::vector<Cell> cells;
  cells.reserve(rows.size());
  for (const auto& r : rows) cells.push_back(RawCell(r.time, r.value.temperatureMicros, r.value.humidityMicros));
  return cells;
}

}  // namespace

RangeResult QueryRange(Store& store, std::int64_t stationId, std::int64_t from, std::int64_t to, int points) {
  RangeResult result;
  if (to < from) return result;
  BucketPlan plan = PlanBuckets(from, to, points);
  BucketAccumulator accumulator(plan.width);
  Transaction snapshot(store, Transaction::Kind::kRead);  // the raw rows and the summaries from one moment
  if (plan.granule == 0) {
    std::vector<StoredReading> rows = store.Readings(stationId, from, to);
    if (rows.size() <= static_cast<std::size_t>(points)) {
      result.rows = AsCells(rows);
      return result;
    }
    AddRaw(accumulator, rows);
  } else {
    RangeSplit split = SplitRange(from, to, plan.granule);
    AddRaw(accumulator, store.Readings(stationId, from, std::min(to, split.innerStart - 1)));
    for (const Cell& cell : store.Summaries(stationId, plan.granule, split.innerStart, split.innerEnd)) {
      accumulator.Add(cell);
    }
    AddRaw(accumulator, store.Readings(stationId, split.innerEnd, to));
    std::int64_t total = 0;
    for (const Cell& b : accumulator.buckets()) total += b.count;
    if (total <= points) {
      result.rows = AsCells(store.Readings(stationId, from, to));
      return result;
    }
  }
  result.raw = false;
  result.bucketSeconds = plan.width;
  result.rows = accumulator.buckets();
  return result;
}

}  // namespace station
