#include "system/process_start.h"

#include <windows.h>

#include <cstdint>

namespace station {

std::optional<double> ThisProcessStartSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
  // A FILETIME counts 100 ns since 1601-01-01; the Unix epoch is 11,644,473,600 s after it.
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  std::uint64_t ticks = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  if (ticks < kUnixEpochTicks) return std::nullopt;
  return static_cast<double>(ticks - kUnixEpochTicks) / 1e7;
}

}  // namespace station
