// The status text under a user's own regional settings, set in this throwaway prefix's registry.
// The format's cases, built into this program too, are in status_text_cases.cpp.

#include "monitor/status_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/unique_handle.h"

namespace {

const TimeStamp kExampleTime = {2024, 7, 5, 14, 3, 0};

// A user whose regional settings give a comma as the decimal separator (set as the control panel
// does, in this throwaway prefix's registry) still sees "." in the status text.
TEST(StatusText, UsesAPointWhateverTheUsersRegionalSettings) {
  HKEY international = NULL;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_SET_VALUE, &international));
  UniqueRegistryKey owned(international);
  LONG set = RegSetValueExA(international, "sDecimal", 0, REG_SZ, reinterpret_cast<const BYTE*>(","), 2);
  owned.Reset();
  ASSERT_EQ(ERROR_SUCCESS, set);
  char separator[8] = {};
  ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator), 0);
  ASSERT_STREQ(",", separator);

  EXPECT_EQ("M\n2024/07/05 14:03:00\ntemp=-0.500000 humid=99.990000",
            FormatStatusText("M", kExampleTime, Reading{-0.5, 99.99}));
}

}  // namespace
