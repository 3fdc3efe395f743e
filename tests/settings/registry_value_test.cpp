/*
 * Checks three pure helpers without touching the registry: turning a raw registry value into a
 * setting, naming a setting too long to load back, and wording a system error. The registry cases
 * run from one table through a parameterized test, and the others list their inputs in the test
 * itself. Together they fix the limit from both sides: 1024 stored bytes may be read, so a text
 * may have 1023 bytes before its zero.
 */
#include "settings/registry_value.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error_text.h"

namespace {

// `data` is a std::string because the stored bytes may hold zeros, and its size is the byte count
// handed to the function.
struct ValueCase {
  const char* name;
  unsigned long type;
  std::string data;
  std::string expected;
};

// Registry type numbers as the platform defines them; only 1 is a plain string.
const unsigned long kExpandString = 2;
const unsigned long kBinary = 3;
const unsigned long kDword = 4;
const unsigned long kMultiString = 7;

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingFromRegistryValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(SettingFromRegistryValueTest, GivesTheTextUpToTheFirstZeroOfAPlainStringWithinTheLimit) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(c.expected, SettingFromRegistryValue(c.type, c.data.data(), c.data.size()));
}

// Data with zeros needs an explicit count, since a string built from a bare literal stops at the
// first one: "C:\log.csv" is 10 characters, so 11 takes in its zero. The limit applies to the
// stored bytes, not to the text: 1024 without a zero load whole, 1023 and a zero load as 1023, and
// 1025 give nothing even when the text would end after one byte.
const ValueCase kValueCases[] = {
    {"Terminated", kRegistryStringType, std::string("C:\\log.csv\0", 11), "C:\\log.csv"},
    {"Unterminated", kRegistryStringType, "example.com/t", "example.com/t"},
    {"ZeroInside", kRegistryStringType, std::string("abc\0def\0", 8), "abc"},
    {"OnlyTheZero", kRegistryStringType, std::string("\0", 1), ""},
    {"NoData", kRegistryStringType, "", ""},
    {"HighBytesKept", kRegistryStringType, std::string("\x83\x65\x83\x58\x83\x67\0", 7), "\x83\x65\x83\x58\x83\x67"},
    {"LimitUnterminated", kRegistryStringType, std::string(1024, 'a'), std::string(1024, 'a')},
    {"LimitTerminated", kRegistryStringType, std::string(1023, 'b') + '\0', std::string(1023, 'b')},
    {"OverLimit", kRegistryStringType, std::string(1025, 'c'), ""},
    {"OverLimitEvenWithEarlyZero", kRegistryStringType, "x" + std::string(1024, '\0'), ""},
    {"ExpandString", kExpandString, std::string("%TEMP%\\log.csv\0", 15), ""},
    {"Binary", kBinary, std::string("C:\\log.csv\0", 11), ""},
    {"Dword", kDword, std::string("\x01\x00\x00\x00", 4), ""},
    {"MultiString", kMultiString, std::string("a\0b\0\0", 5), ""},
    {"TypeNone", 0, std::string("a\0", 2), ""},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique,
// so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Values, SettingFromRegistryValueTest, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(SettingFromRegistryValue, NeverReadsPastTheGivenBytes) {
  // The bytes after the count are not zero: a reader that looked for a terminator past the count
  // would take them too.
  const char data[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ("abc", SettingFromRegistryValue(kRegistryStringType, data, 3));
}

// A setting that the next start could not read back is named, so that OK can say which one.
TEST(SettingsTooLongToLoadBack, NamesTheFirstSettingOverTheLimit) {
  // A save stores the text and its zero: 1023 + 1 makes the 1024 bytes that a load still accepts,
  // while 1024 + 1 is one too many.
  const std::string longest(1023, 'x');
  const std::string over(1024, 'x');
  struct {
    const std::string& file;
    const std::string& url;
    const char* expected;
  } const cases[] = {
      {longest, longest, ""},
      {over, longest, "The log file path is longer than the 1023 bytes that the next start can read back."},
      {longest, over, "The web address is longer than the 1023 bytes that the next start can read back."},
      {over, over, "The log file path is longer than the 1023 bytes that the next start can read back."},
  };
  // The sizes are added to a failure to show which pair of lengths was being tried.
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, SettingsTooLongToLoadBack(c.file, c.url)) << c.file.size() << " " << c.url.size();
  }
}

// Blanks and line ends are cut from the end of the text first, so " \r\n" counts as no text and
// leaves just the number.
TEST(DescribeSystemError, TheSystemsTextWithoutItsLineEndThenTheNumber) {
  EXPECT_EQ("Access denied. (error 5)", DescribeSystemError("Access denied.\r\n", 5));
  EXPECT_EQ("Access denied. (error 5)", DescribeSystemError("Access denied.", 5));
  EXPECT_EQ("error 1234", DescribeSystemError("", 1234));
  EXPECT_EQ("error 1234", DescribeSystemError(" \r\n", 1234));
}

}  // namespace
