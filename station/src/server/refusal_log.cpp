#include "server/refusal_log.h"

#include "core/station_key.h"

namespace station {

namespace {

constexpr std::size_t kPathBytesShown = 120;
constexpr char kOtherAddresses[] = "other addresses";

}  // namespace

std::string LoggablePath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  // The key decides what a path reports to: "/%72/TOKEN" is the station "/r/TOKEN" as well.
  if (StationKeyFromPath(path).rfind("/r/", 0) == 0) return "/r/(token)";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : path) {
    if (shown.size() >= kPathBytesShown) {
      shown += "...";
      break;
    }
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
      shown += '%';
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string RefusalLog::Example(const Refusal& refusal) {
  if (refusal.method.empty()) return {};
  return refusal.method + " " + LoggablePath(refusal.target);
}

std::string RefusalLog::CountLine(const std::pair<std::string, std::string>& key, const Entry& entry) {
  std::string line = key.first + " from " + key.second + ": " + std::to_string(entry.counted) + " more";
  if (!entry.example.empty()) line += ", such as " + entry.example;
  return line;
}

std::vector<std::string> RefusalLog::Note(Clock::time_point now, const Refusal& refusal) {
  std::pair<std::string, std::string> key{refusal.reason, refusal.address};
  if (entries_.find(key) == entries_.end() && entries_.size() >= kMaxEntries) key.second = kOtherAddresses;
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_.emplace(key, Entry{now, 0, {}});
    std::string example = Example(refusal);
    return {key.first + " from " + key.second + (example.empty() ? "" : ": " + example)};
  }
  Entry& entry = found->second;
  if (entry.counted == 0) entry.example = Example(refusal);
  ++entry.counted;
  if (now - entry.since < kInterval) return {};
  std::vector<std::string> lines{CountLine(key, entry)};
  entry = Entry{now, 0, {}};
  return lines;
}

std::vector<std::string> RefusalLog::Flush(Clock::time_point now) {
  std::vector<std::string> lines;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    if (now - entry.since < kInterval) {
      ++it;
    } else if (entry.counted == 0) {
      it = entries_.erase(it);
    } else {
      lines.push_back(CountLine(it->first, entry));
      entry = Entry{now, 0, {}};  // the next refusal within a minute is counted again
      ++it;
    }
  }
  return lines;
}

std::vector<std::string> RefusalLog::FlushAll() {
  std::vector<std::string> lines;
  for (const auto& [key, entry] : entries_) {
    if (entry.counted != 0) lines.push_back(CountLine(key, entry));
  }
  entries_.clear();
  return lines;
}

}  // namespace station
