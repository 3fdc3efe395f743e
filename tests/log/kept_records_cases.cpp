// The text of the file that keeps log records across an end of the program: which lines are taken
// back as records, and what is told about the others. Run on Windows and on the host.

#include "outputs/kept_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "outputs/log_record.h"

namespace {

// One line and the verdict IsLogRecordLine must give on it. A new shape to accept or refuse needs
// only a row in kLineCases.
struct LineCase {
  const char* what;
  // Held without its line end: the check sees only what stands before "\r\n".
  std::string line;
  bool isRecord;
};

// The accepted rows come first and mark the edges of the shape: six decimals, an optional minus,
// nan and inf as values, and clock fields up to 65535, since the shape is checked and not whether
// the date exists. Most refused rows spoil one thing in the worked example, so a failure points at
// one rule.
const LineCase kLineCases[] = {
    {"the worked example", "2024/07/05 14:03:00,24.500000,51.250000", true},
    {"negative values", "2024/07/05 14:03:00,-3.750000,-0.000000", true},
    {"values that are not numbers", "2024/07/05 14:03:00,nan,-inf", true},
    {"the widest clock fields", "65535/65535/65535 65535:65535:65535,1.000000,2.000000", true},
    {"empty", "", false},
    {"two fields", "2024/07/05 14:03:00,24.500000", false},
    {"four fields", "2024/07/05 14:03:00,24.500000,51.250000,1.000000", false},
    {"five decimals", "2024/07/05 14:03:00,24.50000,51.250000", false},
    {"a decimal comma", "2024/07/05 14:03:00,24,500000,51.250000", false},
    {"no integer digits", "2024/07/05 14:03:00,.500000,51.250000", false},
    {"a plus sign", "2024/07/05 14:03:00,+24.500000,51.250000", false},
    {"a blank before a value", "2024/07/05 14:03:00, 24.500000,51.250000", false},
    {"a dash in the date", "2024-07-05 14:03:00,24.500000,51.250000", false},
    {"no seconds", "2024/07/05 14:03,24.500000,51.250000", false},
    {"six digits of year", "202400/07/05 14:03:00,24.500000,51.250000", false},
    {"a zero byte inside",
     std::string("2024/07/05 14:03:00,24.5\0"
                 "00000,51.250000",
                 39),
     false},
    {"a lone line feed inside", "2024/07/05 14:03:00,24.500000\n,51.250000", false},
    {"a header line", "time,temperature,humidity", false},
    {"longer than any record", "2024/07/05 14:03:00,1" + std::string(1100, '0') + ".000000,1.000000", false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. A failing case is then shown by its description.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.what;
}

class KeptRecordLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(KeptRecordLineTest, OnlyTheShapeOfARecordIsARecord) {
  EXPECT_EQ(GetParam().isRecord, IsLogRecordLine(GetParam().line));
}

// No name generator is given, so the cases are numbered by their place in the table, and a row put
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Lines, KeptRecordLineTest, testing::ValuesIn(kLineCases));

// Whatever the program writes, it takes back.
TEST(KeptRecordLine, EveryRecordTheProgramWritesIsTakenBack) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,
                           -0.0,
                           23.5,
                           -3.75,
                           1e300,
                           -1e300,
                           std::nan(""),
                           kInfinity,
                           -kInfinity,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           4.9e-324};
  const TimeStamp stamps[] = {
      {2024, 7, 5, 14, 3, 0}, {1601, 1, 1, 0, 0, 0}, {65535, 65535, 65535, 65535, 65535, 65535}};
  for (const TimeStamp& stamp : stamps) {
    for (double temperature : values) {
      for (double humidity : values) {
        const std::string record = FormatLogRecord(stamp, Reading{temperature, humidity});
        ASSERT_GE(record.size(), 2u);
        EXPECT_TRUE(IsLogRecordLine(record.substr(0, record.size() - 2))) << record;
      }
    }
  }
}

TEST(KeptRecordsText, TakesTheRecordsInOrderAndSkipsAndTellsEveryOtherLine) {
  const std::string first = "2024/07/05 14:03:00,24.500000,51.250000\r\n";
  const std::string second = "2024/07/05 14:04:00,-1.000000,nan\r\n";
  // Seven lines: 2 and 5 are records, 3 is empty, and 7 has the shape of a record but no line end,
  // so it can't be told from one cut short.
  const std::string text = "garbage\r\n" + first + "\r\n" + "2024/07/05 14:03:00,24.5\r\n" + second +
                           "\x01\x02\xff\r\n" + "2024/07/05 14:05:00,1.000000,2.000000";
  const KeptRecordsText parsed = ParseKeptRecords(text);
  // Records come back with their "\r\n", byte for byte as they stood in the text.
  EXPECT_EQ((std::vector<std::string>{first, second}), parsed.records);
  EXPECT_EQ(5u, parsed.skippedLines);
  EXPECT_EQ((std::vector<std::string>{
                "line 1 is not a log record and was skipped", "line 3 is not a log record and was skipped",
                "line 4 is not a log record and was skipped", "line 6 is not a log record and was skipped",
                "line 7 has no line end and was skipped"}),
            parsed.problems);
}

TEST(KeptRecordsText, AnEmptyFileHoldsNothingAndTellsNothing) {
  const KeptRecordsText parsed = ParseKeptRecords("");
  EXPECT_TRUE(parsed.records.empty());
  EXPECT_EQ(0u, parsed.skippedLines);
  EXPECT_TRUE(parsed.problems.empty());
}

// A file of another's making may hold any number of bad lines: they are counted, and only the
// first few are told one by one, so that a debugger is not flooded.
TEST(KeptRecordsText, ManyBadLinesAreToldInAFewLines) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "not a record\r\n";
  // The good record stands last, so parsing must go on after the limit on told problems is
  // reached.
  text += "2024/07/05 14:03:00,24.500000,51.250000\r\n";
  const KeptRecordsText parsed = ParseKeptRecords(text);
  EXPECT_EQ(1u, parsed.records.size());
  EXPECT_EQ(1000u, parsed.skippedLines);
  // One entry for each problem told, plus the closing summary. It is an ASSERT because back()
  // below needs a vector that is not empty.
  ASSERT_EQ(kMaxToldProblems + 1, parsed.problems.size());
  // 1000 bad lines less the 10 told one by one; the number is written out, so it must change along
  // with kMaxToldProblems.
  EXPECT_EQ("990 more lines were not log records and were skipped", parsed.problems.back());
}

}  // namespace
