// The report's bytes under German regional settings, whose decimal separator is a comma: the
// cases in http_request_cases.cpp run in this program too, so that a separator taken from the
// user's settings would show in their queries.

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Without a comma here the query cases could not show that the user's settings are ignored.
TEST(ReportRequest, UserSettingsHereWriteAComma) {
  char separator[8] = "";
  ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator), 0);
  ASSERT_STREQ(",", separator);
}

}  // namespace
