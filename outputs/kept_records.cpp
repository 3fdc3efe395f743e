#include "outputs/kept_records.h"

#include "outputs/log_record.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One to five digits from `at`, then the character `end` (or the end of the text when `end` is
// zero); moves `at` past both.
bool TakeNumberField(const std::string& text, std::size_t& at, char end) {
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) {
    ++at;
    ++digits;
  }
  if (digits < 1 || digits > 5) return false;
  if (end == '\0') return at == text.size();
  if (at >= text.size() || text[at] != end) return false;
  ++at;
  return true;
}

// "%lf" of a double: an optional minus, digits, a point and six decimals; or what the C runtime
// writes for a value that is not a number.
bool IsValueText(const std::string& text) {
  if (text == "nan" || text == "-nan" || text == "inf" || text == "-inf") return true;
  std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
  std::size_t integerDigits = 0;
  while (at < text.size() && IsDigit(text[at])) {
    ++at;
    ++integerDigits;
  }
  if (integerDigits == 0 || at >= text.size() || text[at] != '.') return false;
  ++at;
  if (text.size() - at != 6) return false;
  for (; at < text.size(); ++at) {
    if (!IsDigit(text[at])) return false;
  }
  return true;
}

}  // namespace

bool IsLogRecordLine(const std::string& line) {
  if (line.size() + 2 > kLogRecordCapacity) return false;
  std::size_t at = 0;
  const char separators[] = {'/', '/', ' ', ':', ':', ','};
  for (char separator : separators) {
    if (!TakeNumberField(line, at, separator)) return false;
  }
  // One value for each quantity of a reading, separated by single commas.
  for (std::size_t value = 0; value < kReadingQuantityCount; ++value) {
    const bool last = value + 1 == kReadingQuantityCount;
    const std::size_t end = last ? line.size() : line.find(',', at);
    if (end == std::string::npos || !IsValueText(line.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

KeptRecordsText ParseKeptRecords(const std::string& text) {
  KeptRecordsText parsed;
  std::size_t start = 0;
  std::size_t lineNumber = 0;
  while (start < text.size()) {
    ++lineNumber;
    std::size_t end = text.find("\r\n", start);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = whole ? end + 2 : end;
    if (whole && IsLogRecordLine(line)) {
      parsed.records.push_back(line + "\r\n");
      continue;
    }
    ++parsed.skippedLines;
    if (parsed.problems.size() < kMaxToldProblems) {
      parsed.problems.push_back("line " + std::to_string(lineNumber) +
                                (whole ? " is not a log record" : " has no line end") + " and was skipped");
    }
  }
  if (parsed.skippedLines > parsed.problems.size()) {
    parsed.problems.push_back(std::to_string(parsed.skippedLines - parsed.problems.size()) +
                              " more lines were not log records and were skipped");
  }
  return parsed;
}
