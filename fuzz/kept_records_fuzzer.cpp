// The file of kept records from any bytes, as a damaged file or one of another's making may hold:
// only lines of a record's shape come back, each whole with its CR LF and in the order they
// stood; every other line is counted, and only a few are told one by one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "outputs/kept_records.h"

// Input: the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const KeptRecordsText parsed = ParseKeptRecords(text);

  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    std::size_t end = text.find("\r\n", at);
    at = end == std::string::npos ? text.size() : end + 2;
  }
  Require(parsed.records.size() + parsed.skippedLines == lines, "every line is a record or skipped", text);

  std::size_t searchFrom = 0;
  for (const std::string& record : parsed.records) {
    Require(record.size() >= 2 && record.compare(record.size() - 2, 2, "\r\n") == 0, "a record ends in CR LF", record);
    Require(IsLogRecordLine(record.substr(0, record.size() - 2)), "a record has a record's shape", record);
    std::size_t found = text.find(record, searchFrom);
    Require(found != std::string::npos, "the records stand in the text in their order", record);
    searchFrom = found + record.size();
  }
  const std::size_t told = parsed.skippedLines > kMaxToldProblems ? kMaxToldProblems + 1 : parsed.skippedLines;
  Require(parsed.problems.size() == told, "every skipped line is told, the many in one more line", text);
  return 0;
}
