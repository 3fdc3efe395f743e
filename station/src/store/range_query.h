#pragma once
// The readings of one station over a range, raw or in buckets.

#include <cstdint>
#include <vector>

#include "core/buckets.h"
#include "store/store.h"

namespace station {

struct RangeResult {
  bool raw = true;
  std::int64_t bucketSeconds = 0;  // 0 for raw rows
  std::vector<Cell> rows;          // raw rows as cells of count 1
};

// Raw rows when [from, to] holds at most `points` readings, else at most `points` buckets, exact
// to the second at both ends (the partly covered summary cells there are read from raw rows).
RangeResult QueryRange(Store& store, std::int64_t stationId, std::int64_t from, std::int64_t to, int points);

}  // namespace station
