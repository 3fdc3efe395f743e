#pragma once
// A time zone read from the system's compiled zone files (TZif, /usr/share/zoneinfo), as plain
// data: conversions need no process-wide TZ and are safe on every thread. The file is read by
// the caller; this only parses its bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

class TimeZone {
 public:
  // Coordinated Universal Time, no transitions.
  TimeZone() = default;

  // The zone in TZif bytes (version 1, 2 or later; the 64-bit block is used when present).
  // nullopt when the bytes are not such a file. Times past the file's last transition keep the
  // offset in force after it (the system's files list transitions to 2037).
  static std::optional<TimeZone> FromTzif(std::string_view bytes);

  // Seconds to add to UTC for local time at the instant.
  std::int64_t OffsetAt(std::int64_t unixSeconds) const;

  // The instants whose local time is `localSeconds` (a civil time read as if UTC), earliest first:
  // one normally, two in the hour repeated when clocks go back, none in the hour skipped.
  std::vector<std::int64_t> InstantsOf(std::int64_t localSeconds) const;

 private:
  std::vector<std::int64_t> transitions_;  // instants, ascending
  std::vector<std::int32_t> offsetAfter_;  // offset from each transition on
  std::int32_t offsetBefore_ = 0;          // offset before the first transition
};

// True for a name that may be looked up as a file under the zone folder: letters, digits, "_",
// "-", "+" and "/" between non-empty parts, no "." parts (so no way out of the folder).
bool IsZoneName(std::string_view name);

}  // namespace station
