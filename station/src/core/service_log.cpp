#include "core/service_log.h"

#include <optional>

#include "core/whole_number.h"

namespace station {

std::string FormatServiceLogLine(bool toJournal, LogPriority priority, std::string_view message) {
  std::string line;
  if (toJournal) {
    line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  } else {
    line = "dewlark-station: ";
  }
  // One record per line: a line end inside a message (a path, a reason) would start a record of
  // its own without a priority.
  for (char c : message) line += c == '\n' ? ' ' : c;
  line += '\n';
  return line;
}

bool JournalStreamIs(std::string_view journalStream, unsigned long long device, unsigned long long inode) {
  std::size_t colon = journalStream.find(':');
  if (colon == std::string_view::npos) return false;
  auto d = ParseWholeNumber<unsigned long long>(journalStream.substr(0, colon));
  auto i = ParseWholeNumber<unsigned long long>(journalStream.substr(colon + 1));
  return d && i && *d == device && *i == inode;
}

}  // namespace station
