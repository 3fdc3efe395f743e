#pragma once
// A time zone read from the system's compiled zone files (TZif, /usr/share/zoneinfo), as plain
// data: conversions need no process-wide TZ and are safe on every thread. The file is read by
// the caller; this only parses its bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// The instants at which one local time happened, earliest first, held in place: looked up for
// every line of an imported log, it allocates nothing. One normally, two in the hour repeated when
// clocks go back, none in the hour skipped; no zone repeats an hour more often than it can hold.
class LocalInstants {
 public:
  static constexpr std::size_t kCapacity = 4;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::int64_t front() const { return at_[0]; }
  std::int64_t operator[](std::size_t i) const { return at_[i]; }
  const std::int64_t* begin() const { return at_.data(); }
  const std::int64_t* end() const { return at_.data() + count_; }
  // Kept in order; past the capacity the latest are dropped.
  void Add(std::int64_t instant);

 private:
  std::array<std::int64_t, kCapacity> at_{};
  std::size_t count_ = 0;
};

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

  // The instants whose local time is `localSeconds` (a civil time read as if UTC). Only searches:
  // the zone's distinct offsets are sorted once, when it is read.
  LocalInstants InstantsOf(std::int64_t localSeconds) const;

 private:
  std::vector<std::int64_t> transitions_;  // instants, ascending
  std::vector<std::int32_t> offsetAfter_;  // offset from each transition on
  std::int32_t offsetBefore_ = 0;          // offset before the first transition
  // Every offset the zone has used, once each, the largest first (so the earliest instant first).
  std::vector<std::int32_t> distinctOffsets_ = {0};
};

// Why a name may not be looked up as a file under the zone folder, or nullopt when it may: it is
// letters, digits, "_", "-" and "+" in non-empty parts between "/", no part starting with "." or
// "-" (so no way out of the folder, no option), at most 255 bytes.
std::optional<std::string_view> ZoneNameProblem(std::string_view name);
inline bool IsZoneName(std::string_view name) {
  return !ZoneNameProblem(name);
}

}  // namespace station
