// Years of a Dewlark log as a PC in Berlin writes it, for the benchmarks: a line each minute in
// Europe/Berlin local time, with a room's daily and seasonal cycles, noise, gaps (the PC off for
// minutes, hours or days) and both clock changes of every year (the hour skipped in March does
// not appear; the hour repeated in October appears twice, with readings of its own). The same
// seed gives the same file on any machine: the random numbers are our own, not a library's.
//   history_log SEED FIRST_YEAR DAYS FILE
// Starts at local midnight of 1 January FIRST_YEAR; prints what it wrote as key=value.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace {

// SplitMix64: a small generator whose sequence is fixed by its seed alone.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  // Roughly normal, mean 0 and deviation 1: the sum of twelve uniforms less six.
  double Normal() {
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += Uniform();
    return sum - 6;
  }

 private:
  std::uint64_t state_;
};

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};

Civil CivilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0);
  std::int64_t rest = seconds - days * 86400;
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

// The UTC instant of 01:00 UTC on the last Sunday of a month (31 days long: March, October),
// when the European Union's clocks change.
std::int64_t ClockChange(std::int64_t year, int month) {
  std::int64_t last = DaysFromCivil(year, month, 31);
  std::int64_t weekday = (last + 4) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
  return (last - weekday) * 86400 + 3600;
}

// Berlin's offset from UTC at an instant: +2 h in summer time, +1 h otherwise.
int BerlinOffset(std::int64_t utc) {
  std::int64_t year = CivilFromSeconds(utc).year;
  return utc >= ClockChange(year, 3) && utc < ClockChange(year, 10) ? 7200 : 3600;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: history_log SEED FIRST_YEAR DAYS FILE\n");
    return 2;
  }
  Random random(std::strtoull(argv[1], nullptr, 10));
  std::int64_t firstYear = std::atoll(argv[2]);
  std::int64_t days = std::atoll(argv[3]);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(argv[4], "wb"), std::fclose);
  if (!file) {
    std::perror(argv[4]);
    return 1;
  }
  static_cast<void>(std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20));
  std::int64_t start = DaysFromCivil(firstYear, 1, 1) * 86400 - 3600;  // local midnight, winter time
  std::int64_t end = start + days * 86400;
  long long lines = 0, gaps = 0, gapMinutes = 0, repeatedHourLines = 0;
  std::int64_t offUntil = start;
  double drift = 0;  // the room's own slow wandering, on top of its cycles
  constexpr double kTau = 2 * std::numbers::pi;
  for (std::int64_t utc = start; utc < end; utc += 60) {
    if (utc < offUntil) continue;
    // About one gap in four days: mostly minutes, sometimes hours, now and then days away.
    if (random.Uniform() < 1.0 / (4 * 1440)) {
      double kind = random.Uniform();
      std::int64_t minutes = kind < 0.7    ? 1 + static_cast<std::int64_t>(random.Uniform() * 30)
                             : kind < 0.95 ? 60 + static_cast<std::int64_t>(random.Uniform() * 11 * 60)
                                           : 1440 + static_cast<std::int64_t>(random.Uniform() * 3 * 1440);
      offUntil = utc + minutes * 60;
      ++gaps;
      gapMinutes += minutes;
      continue;
    }
    int offset = BerlinOffset(utc);
    std::int64_t local = utc + offset;
    Civil c = CivilFromSeconds(local);
    // Local times that the next hour of winter time will show again: the first pass of October's hour.
    if (offset == 7200 && BerlinOffset(utc + 3600) == 3600) ++repeatedHourLines;
    double dayOfYear = static_cast<double>(local - DaysFromCivil(c.year, 1, 1) * 86400) / 86400.0;
    double hour = c.hour + c.minute / 60.0;
    drift = 0.995 * drift + 0.03 * random.Normal();
    double season = std::cos(kTau * (dayOfYear - 200) / 365.25);  // 1 in late July, -1 in January
    double daily = std::cos(kTau * (hour - 16) / 24);             // 1 at four in the afternoon
    double temperature = 21.0 + 3.0 * season + 1.5 * daily + drift + 0.05 * random.Normal();
    double humidity =
        47.0 + 9.0 * std::cos(kTau * (dayOfYear - 260) / 365.25) - 4.0 * daily - 3.0 * drift + 0.3 * random.Normal();
    humidity = std::fmin(95.0, std::fmax(5.0, humidity));
    std::fprintf(file.get(), "%04lld/%02d/%02d %02d:%02d:%02d,%.6f,%.6f\r\n", static_cast<long long>(c.year), c.month,
                 c.day, c.hour, c.minute, c.second, std::round(temperature * 100) / 100,
                 std::round(humidity * 100) / 100);
    ++lines;
  }
  if (std::fflush(file.get()) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  std::printf("lines=%lld gaps=%lld gap_minutes=%lld repeated_hour=%lld\n", lines, gaps, gapMinutes, repeatedHourLines);
  return 0;
}
