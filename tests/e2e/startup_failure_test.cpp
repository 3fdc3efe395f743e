// The program started as a person starts it, when it cannot run: no meter library, a library
// that lacks an entry point, no meter attached. Each time exactly one box tells why, and nothing
// else happens.

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "meter/meter_exports.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/dewlark_app.h"
#include "tests/support/loopback_server.h"
#include "tests/e2e/user_input.h"
#include "tests/support/wait.h"
#include "tests/support/simulator_control.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const DWORD kBoxTimeoutMs = 15000;
const int kMessageBoxTextControl = 0xFFFF;
// Where the pointer rests before a case: away from where the box appears.
const POINT kRestingPoint = {700, 500};

struct StartupFailure {
  const char* name;
  // The folder put first on the program's PATH, within the stand-in's build folder; null for an
  // empty folder, so that no USBMeter.dll can be found.
  const char* libraryFolder;
  const char* meterConfig;
  std::string expectedText;
  // The stand-in's calls, in order, by the first word of each call log line.
  std::vector<std::string> expectedCalls;
};

std::string LoadFailureText() {
  return std::string("Failed to load USBMeter.dll. You can download USBMeter.dll from http://") + kMeterDownloadHost +
         "/download/ (#52002).";
}

std::vector<StartupFailure> Failures() {
  return {
      {"NoLibrary", NULL, "", LoadFailureText(), {}},
      // One export that the program calls and one that it only resolves: neither library is
      // used at all.
      {"LibraryWithoutFindUsb", "without-FindUSB", "", "GetProcAddress Failed.", {}},
      {"LibraryWithoutSetHeater", "without-SetHeater", "", "GetProcAddress Failed.", {}},
      {"NoMeter", "", "id_count = 0\n", "No USB meter device found.", {"FindUSB"}},
  };
}

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const StartupFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class StartupFailureTest : public testing::TestWithParam<StartupFailure> {};

std::string FirstWord(const std::string& line) {
  return line.substr(0, line.find(' '));
}

TEST_P(StartupFailureTest, ShowsOneErrorBoxThenEndsWithMinusOne) {
  const StartupFailure& failure = GetParam();
  DeleteSettings();
  MovePointerTo(kRestingPoint);
  SimulatorControl meter;
  meter.Configure(failure.meterConfig);
  TempFolder emptyFolder;
  LoopbackServer server("127.0.0.1", LoopbackServer::kAnswer);
  ASSERT_TRUE(server.IsListening()) << "port 80 of 127.0.0.1 cannot be taken";
  RECT icons;
  ASSERT_FALSE(SharedDesktop().FindTrayIcons(&icons)) << "the notification area is not empty before the start";

  std::string folder = failure.libraryFolder == NULL ? emptyFolder.Path() : SimulatorFolder() + failure.libraryFolder;
  DewlarkApp app(folder);
  ASSERT_TRUE(app.IsStarted()) << DewlarkExePath();

  HWND box = app.WaitForTopWindow(kDialogClass, "Error", true, kBoxTimeoutMs);
  ASSERT_TRUE(box != NULL) << "no box with the caption \"Error\" within " << kBoxTimeoutMs << " ms";
  EXPECT_EQ(failure.expectedText, ControlText(box, kMessageBoxTextControl));
  // While the box is up: it is the only window shown, the dialog window was never made, and no
  // icon came to the notification area.
  EXPECT_EQ(1u, app.VisibleTopWindows().size());
  EXPECT_TRUE(app.FindTopWindow(kDialogClass, kDialogCaption, false) == NULL);
  EXPECT_FALSE(SharedDesktop().FindTrayIcons(&icons)) << "something appeared in the notification area";

  // The box is modal: the program waits until the person presses its OK button.
  HWND okButton = GetDlgItem(box, IDOK);
  ASSERT_TRUE(okButton != NULL);
  ClickAt(CenterOf(okButton));
  EXPECT_TRUE(WaitUntil(5000, [&] { return !IsWindow(box) || !IsWindowVisible(box); })) << "the box did not close";

  // Any further box would be a second message: it is read, closed and reported.
  std::vector<std::string> furtherBoxes;
  bool ended = WaitUntil(10000, [&] {
    HWND other = app.FindTopWindow(kDialogClass, NULL, true);
    if (other != NULL && other != box) {
      furtherBoxes.push_back(WindowText(other) + ": " + ControlText(other, kMessageBoxTextControl));
      PostMessageA(other, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
      box = other;
    }
    return !app.IsRunning();
  });
  ASSERT_TRUE(ended) << "the program did not end after its box was closed";
  EXPECT_TRUE(furtherBoxes.empty()) << "a further box: " << furtherBoxes.front();
  DWORD exitCode = 0;
  ASSERT_TRUE(app.WaitForExit(0, &exitCode));
  EXPECT_EQ(0xFFFFFFFFu, exitCode);

  EXPECT_FALSE(SettingsKeyExists());
  EXPECT_EQ(0u, server.Connections().size());
  std::vector<std::string> calls;
  for (const std::string& line : meter.CallLog()) calls.push_back(FirstWord(line));
  EXPECT_EQ(failure.expectedCalls, calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailureTest, testing::ValuesIn(Failures()),
                         [](const testing::TestParamInfo<StartupFailure>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
