// The text of a log line under a German user locale, whose decimal separator is ",": the cases
// in log_record_cases.cpp run in this program too, so each of them also shows that the user's
// settings play no part.

#include <gtest/gtest.h>
#include <windows.h>

#include <clocale>
#include <cstdio>

namespace {

// Without this the cases in log_record_cases.cpp would prove nothing about regional settings: the user's locale
// here really writes ",", and a formatter that adopted it would fail them. The program itself
// never calls setlocale, so it keeps the C locale's point.
TEST(LogRecordFormatFacts, UserSettingsHereWriteAComma) {
  char separator[8] = {0};
  ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator), 0);
  EXPECT_STREQ(",", separator);

  ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, ""));
  char adopted[32];
  std::snprintf(adopted, sizeof adopted, "%lf", 24.5);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ("24,500000", adopted);
}

}  // namespace
