// The three lines of the status text for any identifier, time and values, and the cut that keeps
// it within its control's room. No <windows.h> here, so that these cases also run in the host
// build.

#include "monitor/status_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

const TimeStamp kExampleTime = {2024, 7, 5, 14, 3, 0};
// Must stay above kTextCases, which joins it to identifiers: globals in one file are constructed
// in the order of their definitions. It is 51 bytes long, both line breaks included.
const std::string kExampleTail = "\n2024/07/05 14:03:00\ntemp=24.500000 humid=51.250000";

// DBL_MAX in fixed notation: 309 digits.
const std::string kMaxDigits =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953"
    "514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236"
    "903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";

struct TextCase {
  const char* name;
  // A std::string rather than a plain pointer, so that a case can hold a zero byte inside the
  // identifier, as "AB\0CD" does with its explicit length of 5.
  std::string id;
  TimeStamp time;
  double temperature;
  double humidity;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class StatusTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(StatusTextTest, GivesTheThreeLines) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.expected, FormatStatusText(c.id, c.time, Reading{c.temperature, c.humidity}));
}

const double kInf = std::numeric_limits<double>::infinity();

// The cut takes bytes from the identifier alone. With -DBL_MAX each number takes 317 bytes: a
// sign, 309 digits, the point and six decimals. Line breaks, the 19-byte time, the labels and both
// numbers come to 667, which leaves 1023 - 667 = 356 for the identifier. Five-digit time fields
// make the time 35 bytes, 16 more, so 340 remain.
const TextCase kTextCases[] = {
    {"WorkedExample", "USBRH-SIM-0001", kExampleTime, 24.5, 51.25, "USBRH-SIM-0001" + kExampleTail},
    {"PaddedFields", "M", {987, 1, 2, 3, 4, 5}, 21.0, 40.0, "M\n0987/01/02 03:04:05\ntemp=21.000000 humid=40.000000"},
    {"NegativeAndZero",
     "M",
     {2025, 12, 31, 23, 59, 59},
     -12.75,
     0.0,
     "M\n2025/12/31 23:59:59\ntemp=-12.750000 humid=0.000000"},
    {"SixDecimalsRounded", "M", kExampleTime, 21.1234567, 0.0000004,
     "M\n2024/07/05 14:03:00\ntemp=21.123457 humid=0.000000"},
    {"EmptyIdentifier", "", kExampleTime, 24.5, 51.25, kExampleTail},
    {"IdentifierEndsAtItsFirstZero", std::string("AB\0CD", 5), kExampleTime, 24.5, 51.25, "AB" + kExampleTail},
    {"HighBytesPassThrough", "\x83\x65\x83\x58\x83\x67", kExampleTime, 24.5, 51.25,
     "\x83\x65\x83\x58\x83\x67" + kExampleTail},
    {"Infinities", "M", kExampleTime, kInf, -kInf, "M\n2024/07/05 14:03:00\ntemp=inf humid=-inf"},
    // The longest identifier that always fits: with the widest numbers the text is 1023 bytes.
    {"WidestNumbersAndLongestWholeIdentifier", std::string(356, 'i'), kExampleTime, -DBL_MAX, -DBL_MAX,
     std::string(356, 'i') + "\n2024/07/05 14:03:00\ntemp=-" + kMaxDigits + ".000000 humid=-" + kMaxDigits + ".000000"},
    {"OneByteMoreIsCut", std::string(357, 'i'), kExampleTime, -DBL_MAX, -DBL_MAX,
     std::string(356, 'i') + "\n2024/07/05 14:03:00\ntemp=-" + kMaxDigits + ".000000 humid=-" + kMaxDigits + ".000000"},
    {"WidestTimeFields",
     std::string(10000, 'w'),
     {65535, 65535, 65535, 65535, 65535, 65535},
     -DBL_MAX,
     -DBL_MAX,
     std::string(340, 'w') + "\n65535/65535/65535 65535:65535:65535\ntemp=-" + kMaxDigits + ".000000 humid=-" +
         kMaxDigits + ".000000"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StatusTextTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// An identifier of 10,000 bytes: its start is kept, and the time and the values are all there.
TEST(StatusText, AnIdentifierTooLongIsCutSoThatTheTextFits) {
  std::string id;
  for (int i = 0; id.size() < 10000; ++i) id += static_cast<char>('a' + i % 26);
  id.resize(10000);
  std::string text = FormatStatusText(id, kExampleTime, Reading{24.5, 51.25});
  ASSERT_EQ(kStatusTextSize - 1, text.size());
  std::size_t kept = text.size() - kExampleTail.size();
  EXPECT_EQ(id.substr(0, kept), text.substr(0, kept));
  EXPECT_EQ(kExampleTail, text.substr(kept));
}

TEST(StatusText, NotANumberStaysShort) {
  std::string text = FormatStatusText("M", kExampleTime, Reading{std::nan(""), 40.0});
  ASSERT_EQ(0u, text.find("M\n2024/07/05 14:03:00\ntemp=")) << text;
  std::string value = text.substr(text.find("temp=") + 5);
  EXPECT_TRUE(value == "nan humid=40.000000" || value == "-nan humid=40.000000") << value;
}

}  // namespace
