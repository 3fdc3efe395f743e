#include "core/time_zone.h"

#include <algorithm>
#include <functional>

#include "core/civil_time.h"

namespace station {

namespace {

// A cursor over big-endian data. A read past the end sets ok to false, yields 0 and leaves pos
// alone. Nothing sets ok back, so a caller may do a run of reads and test it once.
struct Reader {
  std::string_view bytes;
  std::size_t pos = 0;
  bool ok = true;

  std::int64_t Big(int size) {
    if (pos + size > bytes.size()) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
    pos += size;
    // The cast through 32 bits restores the sign: ff ff f1 f0 becomes -3600, not 4294963696.
    if (size == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  void Skip(std::size_t count) {
    if (pos + count > bytes.size())
      ok = false;
    else
      pos += count;
  }
};

struct Header {
  std::int64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

bool ReadHeader(Reader& r, char& version, Header& h) {
  if (r.bytes.size() < r.pos + 44 || r.bytes.substr(r.pos, 4) != "TZif") return false;
  version = r.bytes[r.pos + 4];
  r.Skip(20);
  h.isutcnt = r.Big(4), h.isstdcnt = r.Big(4), h.leapcnt = r.Big(4);
  h.timecnt = r.Big(4), h.typecnt = r.Big(4), h.charcnt = r.Big(4);
  // The upper limits bound what BlockSize computes and FromTzif allocates. A count with its top
  // bit set came out of Big negative and is refused as well.
  const std::int64_t kMax = 1 << 20;
  return r.ok && h.typecnt > 0 && h.timecnt >= 0 && h.timecnt < kMax && h.typecnt < 256 && h.charcnt >= 0 &&
         h.charcnt < kMax && h.leapcnt >= 0 && h.leapcnt < kMax && h.isutcnt >= 0 && h.isutcnt <= h.typecnt &&
         h.isstdcnt >= 0 && h.isstdcnt <= h.typecnt;
}

// Bytes of data after a header, for times of 4 or 8 bytes. With timecnt 2, typecnt 2, charcnt 8
// and the rest 0, timeSize 4 gives 8 + 2 + 12 + 8 = 30.
std::size_t BlockSize(const Header& h, int timeSize) {
  return static_cast<std::size_t>(h.timecnt * timeSize + h.timecnt + h.typecnt * 6 + h.charcnt +
                                  h.leapcnt * (timeSize + 4) + h.isstdcnt + h.isutcnt);
}

}  // namespace

std::optional<TimeZone> TimeZone::FromTzif(std::string_view bytes) {
  Reader r{bytes};
  char version = 0;
  Header h{};
  if (!ReadHeader(r, version, h)) return std::nullopt;
  int timeSize = 4;
  if (version >= '2') {
    // The 64-bit block follows the 32-bit one and has its own header.
    r.Skip(BlockSize(h, 4));
    if (!r.ok || !ReadHeader(r, version, h)) return std::nullopt;
    timeSize = 8;
  }
  TimeZone zone;
  std::vector<std::int64_t> times(static_cast<std::size_t>(h.timecnt));
  for (auto& t : times) t = r.Big(timeSize);
  std::vector<int> typeOf(static_cast<std::size_t>(h.timecnt));
  for (auto& index : typeOf) index = static_cast<int>(r.Big(1));
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(h.typecnt));
  std::vector<bool> dst(static_cast<std::size_t>(h.typecnt));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    offsets[i] = static_cast<std::int32_t>(r.Big(4));
    dst[i] = r.Big(1) != 0;
    r.Skip(1);
    if (offsets[i] < -26 * kSecondsPerHour || offsets[i] > 26 * kSecondsPerHour) return std::nullopt;
  }
  if (!r.ok) return std::nullopt;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (typeOf[i] >= h.typecnt || (i > 0 && times[i] <= times[i - 1])) return std::nullopt;
    zone.transitions_.push_back(times[i]);
    zone.offsetAfter_.push_back(offsets[static_cast<std::size_t>(typeOf[i])]);
  }
  // Before the first transition: the first standard-time type, as the format prescribes.
  zone.offsetBefore_ = offsets[0];
  for (std::size_t i = 0; i < dst.size(); ++i) {
    if (!dst[i]) {
      zone.offsetBefore_ = offsets[i];
      break;
    }
  }
  zone.distinctOffsets_ = zone.offsetAfter_;
  zone.distinctOffsets_.push_back(zone.offsetBefore_);
  std::sort(zone.distinctOffsets_.begin(), zone.distinctOffsets_.end(), std::greater<>());
  zone.distinctOffsets_.erase(std::unique(zone.distinctOffsets_.begin(), zone.distinctOffsets_.end()),
                              zone.distinctOffsets_.end());
  return zone;
}

std::int64_t TimeZone::OffsetAt(std::int64_t unixSeconds) const {
  // Finds the first transition after the instant, so the one before it is in force. With
  // transitions 100 and 200, instant 100 already has the offset of the first, and 99 has
  // offsetBefore_.
  auto after = std::upper_bound(transitions_.begin(), transitions_.end(), unixSeconds);
  if (after == transitions_.begin()) return offsetBefore_;
  return offsetAfter_[static_cast<std::size_t>(after - transitions_.begin() - 1)];
}

void LocalInstants::Add(std::int64_t instant) {
  if (count_ == kCapacity) return;
  at_[count_++] = instant;
}

LocalInstants TimeZone::InstantsOf(std::int64_t localSeconds) const {
  // Each offset the zone used names one instant; it is one of the local time's when that offset
  // was in force then. Offsets from the largest give the instants from the earliest, each once.
  LocalInstants instants;
  for (std::int32_t offset : distinctOffsets_) {
    std::int64_t instant = localSeconds - offset;
    if (OffsetAt(instant) == offset) instants.Add(instant);
  }
  return instants;
}

std::optional<std::string_view> ZoneNameProblem(std::string_view name) {
  if (name.empty()) return "the zone name is empty";
  if (name.size() > 255) return "a zone name is at most 255 bytes";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty()) return "a zone name has no empty parts between slashes";
    if (part[0] == '.') return "a zone name has no parts starting with a dot";
    if (part[0] == '-') return "a zone name has no parts starting with a hyphen";
    for (char c : part) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '+';
      if (!ok) return "a zone name holds only letters, digits, _, -, + and /";
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

}  // namespace station
