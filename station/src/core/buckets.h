#pragma once
// The buckets of a range query. Readings are kept raw and also summed per 10 minutes, per hour
// and per day as they arrive; a query over a long range reads the summaries that fit its bucket
// width, and only the partly covered summaries at its two ends from the raw rows, so that a year
// of minutes costs a few thousand rows instead of half a million, and the result is still exact.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/measurement.h"

namespace station {

// The summary widths kept in the database, finest first, each a multiple of the one before. The
// only place they are written: the database's trigger is generated from this list.
inline constexpr std::int64_t kSummaryWidths[] = {600, 3600, 86400};

// As promised above: a bucket that is a multiple of one summary width holds whole cells of every
// finer one.
constexpr bool EachAMultipleOfTheOneBefore() {
  for (std::size_t i = 1; i < std::size(kSummaryWidths); ++i) {
    if (kSummaryWidths[i] % kSummaryWidths[i - 1] != 0) return false;
  }
  return true;
}
static_assert(EachAMultipleOfTheOneBefore());

// The widths read from raw rows, below the finest summary: those that divide it, finest first.
inline constexpr std::int64_t kRawWidths[] = {kSummaryWidths[0] / 10, kSummaryWidths[0] / 5, kSummaryWidths[0] / 2,
                                              kSummaryWidths[0]};

// The planner tries the raw widths, then at most kGranuleSteps multiples of one summary width,
// then one width that always fits: this many candidate widths at most, whatever it is asked.
inline constexpr int kGranuleSteps = 32;
inline constexpr int kMaxPlanSteps = static_cast<int>(std::size(kRawWidths)) + kGranuleSteps + 1;

struct BucketPlan {
  std::int64_t width = 0;    // seconds per bucket; buckets start at multiples of it
  std::int64_t granule = 0;  // the summary width read for whole cells; 0 to read raw rows only
  int steps = 0;             // the candidate widths tried, at most kMaxPlanSteps
};

// A narrow width (a raw width, or a multiple of the summary it reads) such that the buckets from
// the one holding `from` to the one holding `to` (both included) are at most `points`: the
// narrowest among the candidates tried, else the narrowest multiple that fits surely.
//
// Bucket boundaries are multiples of the width, so 1970-01-01T00:00:00Z is one for every width: a
// range across it cannot be one bucket, and with points 1 it gets two. Any other from, to and
// points are planned, in at most kMaxPlanSteps steps: times outside the years 1 to 9999 are taken
// as those years' ends, points below 1 as 1, and from after to as the range between them.
BucketPlan PlanBuckets(std::int64_t from, std::int64_t to, int points);

// The number of buckets of `width` that [from, to] touches.
std::int64_t BucketsTouched(std::int64_t from, std::int64_t to, std::int64_t width);

// A raw reading (count 1) or a summary: the values in millionths.
struct Cell {
  std::int64_t start = 0;
  std::int64_t count = 0;
  std::int64_t temperatureMin = 0, temperatureMax = 0, temperatureSum = 0;
  std::int64_t humidityMin = 0, humidityMax = 0, humiditySum = 0;
};

inline Cell RawCell(std::int64_t time, std::int64_t temperature, std::int64_t humidity) {
  return Cell{time, 1, temperature, temperature, temperature, humidity, humidity, humidity};
}
inline Cell RawCell(std::int64_t time, const Measurement& value) {
  return RawCell(time, value.temperatureMicros, value.humidityMicros);
}

// Merges cells, given in time order, into buckets of `width`; each bucket's start is a multiple
// of `width`. Only non-empty buckets come out.
class BucketAccumulator {
 public:
  explicit BucketAccumulator(std::int64_t width) : width_(width) {}
  void Add(const Cell& cell);
  const std::vector<Cell>& buckets() const { return buckets_; }

 private:
  std::int64_t width_;
  std::vector<Cell> buckets_;
};

// The whole cells of `granule` inside [from, to] are [innerStart, innerEnd); the rest of the
// range is read from raw rows: [from, innerStart) and [innerEnd, to]. When no whole cell fits,
// innerStart == innerEnd.
struct RangeSplit {
  std::int64_t innerStart = 0, innerEnd = 0;
};
RangeSplit SplitRange(std::int64_t from, std::int64_t to, std::int64_t granule);

}  // namespace station
