// The text of a log line, byte for byte, for any values the clock and the meter can give. No
// <windows.h> here, so that these cases also run in the host build; the Windows test program runs
// them under a German user locale, whose decimal separator is ",".

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <ostream>
#include <string>

#include "outputs/log_record.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// The C runtime decides whether a NaN's sign is written: the one the Windows build links does not,
// glibc's writes "-nan". Either way the record keeps its three fields.
#ifdef _WIN32
const std::string kNegativeNaNText = "nan";
#else
const std::string kNegativeNaNText = "-nan";
#endif

// The exact decimal values of the doubles 1e300 and DBL_MAX, worked out apart from the program.
const std::string kTenToThe300 =
    "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832"
    "8838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811190389"
    "67640880074652742780142494579258788820056842838115669472196386865459400540160.000000";
const std::string kLargestDouble =
    "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781715404589535"
    "1438246423432132688946418276846754670353751698604991057655128207624549009038932894407586850845513394230458323690"
    "3222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000";

struct RecordCase {
  const char* name;
  TimeStamp timeStamp;
  double temperature;
  double humidity;
  std::string expected;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

const TimeStamp kWorkedExample = {2024, 7, 5, 14, 3, 0};

const RecordCase kRecordCases[] = {
    {"WorkedExample", kWorkedExample, 24.5, 51.25, "2024/07/05 14:03:00,24.500000,51.250000\r\n"},
    {"NegativeAndZero", kWorkedExample, -3.5, 0.0, "2024/07/05 14:03:00,-3.500000,0.000000\r\n"},
    {"BelowOne", kWorkedExample, -0.25, 0.5, "2024/07/05 14:03:00,-0.250000,0.500000\r\n"},
    {"SixDecimalsAlways", kWorkedExample, 21.0, 100.0, "2024/07/05 14:03:00,21.000000,100.000000\r\n"},
    {"RoundedToSixDecimals", kWorkedExample, 0.1234567, 99.9999996, "2024/07/05 14:03:00,0.123457,100.000000\r\n"},
    {"FieldsZeroPadded", {999, 1, 2, 3, 4, 5}, 1.5, 2.5, "0999/01/02 03:04:05,1.500000,2.500000\r\n"},
    {"FieldsAsGiven", {65535, 13, 32, 24, 60, 61}, 1.5, 2.5, "65535/13/32 24:60:61,1.500000,2.500000\r\n"},
    {"Huge", kWorkedExample, 1e300, -1e300, "2024/07/05 14:03:00," + kTenToThe300 + ",-" + kTenToThe300 + "\r\n"},
    {"Longest",
     {65535, 65535, 65535, 65535, 65535, 65535},
     -DBL_MAX,
     -DBL_MAX,
     "65535/65535/65535 65535:65535:65535,-" + kLargestDouble + ",-" + kLargestDouble + "\r\n"},
    {"NaN", kWorkedExample, kNaN, -kNaN, "2024/07/05 14:03:00,nan," + kNegativeNaNText + "\r\n"},
    {"Infinite", kWorkedExample, kInfinity, -kInfinity, "2024/07/05 14:03:00,inf,-inf\r\n"},
    {"OneFiniteOneNot", kWorkedExample, -kInfinity, 51.25, "2024/07/05 14:03:00,-inf,51.250000\r\n"},
};

class LogRecordFormat : public testing::TestWithParam<RecordCase> {};

TEST_P(LogRecordFormat, IsExact) {
  const RecordCase& c = GetParam();
  EXPECT_EQ(c.expected, FormatLogRecord(c.timeStamp, Reading{c.temperature, c.humidity}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRecordFormat, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(LogRecordFormatFacts, WorkedExampleIsFortyOneBytes) {
  EXPECT_EQ(41u, FormatLogRecord(kWorkedExample, Reading{24.5, 51.25}).size());
}

TEST(LogRecordFormatFacts, LongestRecordFitsItsBuffer) {
  std::string longest = FormatLogRecord({65535, 65535, 65535, 65535, 65535, 65535}, Reading{-DBL_MAX, -DBL_MAX});
  EXPECT_EQ(673u, longest.size());
  EXPECT_LT(longest.size(), kLogRecordCapacity);
}

}  // namespace
