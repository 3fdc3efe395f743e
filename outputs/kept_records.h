#ifndef DEWLARK_OUTPUTS_KEPT_RECORDS_H
#define DEWLARK_OUTPUTS_KEPT_RECORDS_H

// The text of the file that holds the log records still unwritten when the program ends, so that
// the next start takes them back. Plain functions over plain values: no platform calls.

#include <cstddef>
#include <string>
#include <vector>

// At most this many problems are told one by one; the rest are counted in one line.
const std::size_t kMaxToldProblems = 10;

// Whether `line`, without its CR LF, has the shape of a record that this program writes: a time
// stamp "YYYY/MM/DD hh:mm:ss" (each part one to five digits, as the widest clock fields print),
// then one value for each quantity of a reading (the temperature, the humidity), each a
// fixed-point number with six decimals or "nan", "inf", "-inf", all separated by single commas,
// within the record's capacity.
bool IsLogRecordLine(const std::string& line);

struct KeptRecordsText {
  std::vector<std::string> records;   // oldest first, each with its CR LF
  std::size_t skippedLines = 0;       // lines that were not records
  std::vector<std::string> problems;  // what was skipped and why, for a debugger line each
};

// The records of the file's text, in the order they stand. A line that is not a record, and a last
// line without its CR LF, is skipped and told in `problems`: the file may have been damaged or
// written by someone else, and a record must never be made up from it.
KeptRecordsText ParseKeptRecords(const std::string& text);

#endif
