#pragma once
// Refusals summarised for the log: a client that is refused a thousand times a minute writes one
// line a minute, not a thousand. The first refusal of a reason from an address is written at once;
// those that follow within the minute are counted, and the count is written with one of their
// examples when the minute is over. A plain class: the time is given to every call, and the lines
// to write are returned, so that the summarising is tested without a clock or a socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace station {

struct Refusal {
  std::string reason;   // "403 forbidden_network", "closed at accept (too_many_connections)"
  std::string address;  // the client's
  std::string method;   // the example's, empty when nothing was read
  std::string target;   // the example's whole target: only its path is kept, escaped and redacted
};

// The path of a target as a log line may show it: without the query, bytes outside printable
// ASCII written as %XX, cut after 120 bytes, and a report path made by `add` (/r/TOKEN) shown
// without its token.
std::string LoggablePath(std::string_view target);

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::minutes(1);
  // Past this many reasons and addresses in one minute, the rest share one entry: a client with
  // many addresses cannot grow the log's memory without bound.
  static constexpr std::size_t kMaxEntries = 1000;

  // The lines to write now for this refusal (none while it is being counted).
  std::vector<std::string> Note(Clock::time_point now, const Refusal& refusal);
  // The counts whose minute is over at `now`; forgets the entries with nothing more to say.
  std::vector<std::string> Flush(Clock::time_point now);
  // Every count not yet written, at the end.
  std::vector<std::string> FlushAll();

 private:
  struct Entry {
    Clock::time_point since;
    std::uint64_t counted = 0;  // refusals since `since` not yet written
    std::string example;        // the first of them
  };
  static std::string Example(const Refusal& refusal);
  static std::string CountLine(const std::pair<std::string, std::string>& key, const Entry& entry);

  std::map<std::pair<std::string, std::string>, Entry> entries_;  // by reason and address
};

}  // namespace station
