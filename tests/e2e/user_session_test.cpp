// The program as a person uses it: the icon in the notification area, its menu, the dialog with
// the live reading and the two settings, the About box and Exit. Every case starts the real
// dewlark.exe with the stand-in meter and ends it again.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/e2e/dewlark_app.h"
#include "tests/e2e/time_stamps.h"
#include "tests/e2e/user_input.h"
#include "tests/support/test_handles.h"
#include "tests/support/wait.h"
#include "tests/support/simulator_control.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kMeterId[] = "E2E-METER-0001";
const char kReadingLine[] = "temp=21.500000 humid=40.250000";
const int kMessageBoxTextControl = 0xFFFF;
// Where the pointer rests between actions: over no window of the program, and never under a
// menu, which opens above and to the left of the pointer.
const POINT kRestingPoint = {700, 500};

struct StatusText {
  std::string meterId;
  std::string timeStamp;
  std::string reading;
};

// The status control's three lines; false unless there are exactly three.
bool ParseStatus(const std::string& text, StatusText* status) {
  std::string::size_type first = text.find('\n');
  if (first == std::string::npos) return false;
  std::string::size_type second = text.find('\n', first + 1);
  if (second == std::string::npos || text.find('\n', second + 1) != std::string::npos) return false;
  status->meterId = text.substr(0, first);
  status->timeStamp = text.substr(first + 1, second - first - 1);
  status->reading = text.substr(second + 1);
  return true;
}

// What a failed case saw on the screen: each window's class and caption (in UTF-16 code units).
std::string DescribeWindows(const std::vector<HWND>& windows) {
  std::string text;
  for (HWND window : windows) {
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    text += std::string("[") + name + " \"";
    for (wchar_t c : WindowTextW(window)) {
      char unit[16];
      std::snprintf(unit, sizeof unit, c < 0x80 ? "%c" : "\\u%04x", static_cast<unsigned>(c));
      text += unit;
    }
    text += "\"] ";
  }
  return text;
}

class UserSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    DeleteSettings();
    meter.Configure(std::string("id = ") + kMeterId + "\nvalues = 21.5,40.25\n");
    MovePointerTo(kRestingPoint);
  }

  // Starts the program as a person does, and waits for its dialog window.
  void Start() {
    app.reset(new DewlarkApp(SimulatorFolder()));
    ASSERT_TRUE(app->IsStarted()) << DewlarkExePath();
    dialog = app->WaitForDialog(15000);
    ASSERT_TRUE(dialog != NULL) << "no dialog window within 15 s";
  }

  // The press on the icon that the notification area reports, then the menu's item.
  void ChooseFromTrayMenu(int item, UINT button = WM_LBUTTONDOWN) {
    app->PressOnTrayIcon(button);
    ASSERT_TRUE(app->WaitForMenu(5000) != NULL) << "the tray menu did not open";
    DewlarkApp::ChooseMenuItem(item);
  }

  void ShowWindowFromMenu() {
    ASSERT_NO_FATAL_FAILURE(ChooseFromTrayMenu(kMonitorAndSettingsItem));
    ASSERT_TRUE(WaitUntil(3000, [this] { return IsWindowVisible(dialog) != FALSE; })) << "the window was not shown";
  }

  // The status text once it holds three lines; false when it does not within `timeoutMs`.
  bool WaitForStatus(DWORD timeoutMs, StatusText* status) {
    return WaitUntil(timeoutMs, [&] { return ParseStatus(ControlText(dialog, kStatusControl), status); });
  }

  // Waits for `count` status texts with different time stamps, each later than the one before.
  void ExpectStatusKeepsRefreshing(int count) {
    std::vector<LocalTicks> stamps;
    bool refreshed = WaitUntil(1500 * count + 1500, [&] {
      StatusText status;
      LocalTicks stamp = 0;
      if (ParseStatus(ControlText(dialog, kStatusControl), &status) && ParseTimeStamp(status.timeStamp, &stamp) &&
          (stamps.empty() || stamp != stamps.back())) {
        stamps.push_back(stamp);
      }
      return static_cast<int>(stamps.size()) >= count;
    });
    EXPECT_TRUE(refreshed) << "only " << stamps.size() << " different status texts";
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);
  }

  HWND Control(int id) const { return GetDlgItem(dialog, id); }

  // Clicks into a field, selects what it holds and types over it, as a person would.
  void TypeInto(int control, const std::string& text) {
    HWND field = Control(control);
    ASSERT_TRUE(field != NULL);
    ClickAt(CenterOf(field));
    ASSERT_TRUE(WaitUntil(3000,
                          [&] {
                            GUITHREADINFO info = {};
                            info.cbSize = sizeof info;
                            return GetGUIThreadInfo(app->ThreadId(), &info) && info.hwndFocus == field;
                          }))
        << "the click did not put the keyboard focus into field " << control;
    PressKey(VK_END);
    PressKey(VK_HOME, VK_SHIFT);
    TypeText(text);
    MovePointerTo(kRestingPoint);
    ASSERT_TRUE(WaitUntil(3000, [&] { return ControlText(dialog, control) == text; }))
        << "field " << control << " holds \"" << ControlText(dialog, control) << "\"";
  }

  void ClickButton(int id) {
    ASSERT_TRUE(Control(id) != NULL);
    ClickAt(CenterOf(Control(id)));
    MovePointerTo(kRestingPoint);
  }

  void ExpectFields(const std::string& outputFile, const std::string& outputUrl) {
    EXPECT_EQ(outputFile, ControlText(dialog, kOutputFileControl));
    EXPECT_EQ(outputUrl, ControlText(dialog, kOutputUrlControl));
  }

  // Both stored values, each a REG_SZ of its text and one zero byte.
  void ExpectStored(const std::string& outputFile, const std::string& outputUrl) {
    const struct {
      const char* name;
      std::string text;
    } values[] = {{"OutputFilename", outputFile}, {"OutputHTTPURL", outputUrl}};
    for (const auto& value : values) {
      DWORD type = 0;
      std::string bytes;
      ASSERT_TRUE(ReadSetting(value.name, &type, &bytes)) << value.name << " is not stored";
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), type) << value.name;
      EXPECT_EQ(value.text + std::string(1, '\0'), bytes) << value.name;
    }
  }

  void ExitCleanly() {
    DWORD exitCode = 1;
    ASSERT_TRUE(app->ExitByCommand(&exitCode)) << "the program did not end on its Exit command";
    EXPECT_EQ(0u, exitCode);
  }

  SimulatorControl meter;
  TempFolder files;
  std::unique_ptr<DewlarkApp> app;  // after the meter's files, so that the program ends first
  HWND dialog = NULL;
};

TEST_F(UserSessionTest, StartsHiddenWithItsIconWhoseMenuEndsTheProgram) {
  RECT icon = {0, 0, 0, 0};
  ASSERT_FALSE(SharedDesktop().FindTrayIcons(&icon)) << "the notification area is not empty before the start";
  ASSERT_NO_FATAL_FAILURE(Start());

  // Hidden: nothing of the program is on the screen but its icon. Reading the settings at start
  // leaves the registry as it was.
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_TRUE(app->VisibleTopWindows().empty());
  EXPECT_FALSE(SettingsKeyExists());
  ASSERT_TRUE(WaitUntil(5000, [&] { return SharedDesktop().FindTrayIcons(&icon); }))
      << "no icon appeared in the notification area";
  EXPECT_LE(icon.right - icon.left, 32);
  EXPECT_LE(icon.bottom - icon.top, 32);
  EXPECT_GT(Screenshot::Capture(icon).RedPixelCount(), 0) << "the icon shows no red";
  Screenshot::Capture(SharedDesktop().TaskbarRect()).SaveBitmap(ArtifactPath("e2e-tray-icon.bmp"));

  // A person presses on the icon: the menu opens with its bottom-right corner at the pointer.
  // Wine, unlike Windows, may lift a menu off the taskbar once the work area leaves it out.
  const POINT press = CenterOf(icon);
  ClickAt(press);
  HWND menu = app->WaitForMenu(5000);
  ASSERT_TRUE(menu != NULL) << "a press on the icon opened no menu";
  MovePointerTo(kRestingPoint);
  RECT menuRect, workArea;
  GetWindowRect(menu, &menuRect);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
  EXPECT_EQ(press.x, menuRect.right);
  EXPECT_TRUE(menuRect.bottom == press.y || menuRect.bottom == workArea.bottom)
      << "menu bottom " << menuRect.bottom << ", pointer " << press.y << ", work area bottom " << workArea.bottom;

  // The third item ends the program, which takes its icon away.
  DewlarkApp::ChooseMenuItem(kExitItem);
  DWORD exitCode = 1;
  ASSERT_TRUE(app->WaitForExit(10000, &exitCode)) << "Exit did not end the program";
  EXPECT_EQ(0u, exitCode);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(WaitUntil(3000, [&] { return !SharedDesktop().FindTrayIcons(&icon); }))
      << "the icon stayed in the notification area";
}

// Another process's menu cannot be read under Wine, so the items are read from the program's own
// menu resource; the cases that choose the items by position show that the menu which opens has
// them in this order.
TEST(TrayMenuResource, HasItsThreeItemsInOrder) {
  UniqueModule program(LoadLibraryExA(DewlarkExePath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(program.IsValid());
  UniqueMenu loaded(LoadMenuA(program.Get(), "POPUPMENU"));
  ASSERT_TRUE(loaded.IsValid()) << "no menu resource \"POPUPMENU\"";
  HMENU menu = loaded.Get();
  char text[64];
  ASSERT_EQ(1, GetMenuItemCount(menu));
  GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ("Popup", text);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_TRUE(popup != NULL);
  const struct {
    const char* text;
    UINT command;
  } items[] = {{"Monitor and Settings", kMonitorAndSettingsCommand}, {"About", kAboutCommand}, {"Exit", kExitCommand}};
  ASSERT_EQ(3, GetMenuItemCount(popup));
  for (int i = 0; i < 3; ++i) {
    GetMenuStringA(popup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(items[i].text, text) << "item " << i;
    EXPECT_EQ(items[i].command, GetMenuItemID(popup, i)) << "item " << i;
  }
}

TEST_F(UserSessionTest, MonitorAndSettingsShowsTheLiveReading) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const LocalTicks beforeShown = LocalNow();
  // The right button opens the menu as well.
  ASSERT_NO_FATAL_FAILURE(ChooseFromTrayMenu(kMonitorAndSettingsItem, WM_RBUTTONDOWN));
  ASSERT_TRUE(WaitUntil(3000, [this] { return IsWindowVisible(dialog) != FALSE; })) << "the window was not shown";

  // The first tick after the window is shown refreshes the status, within about a second.
  StatusText status;
  ASSERT_TRUE(WaitForStatus(3000, &status)) << "status: \"" << ControlText(dialog, kStatusControl) << "\"";
  EXPECT_EQ(kMeterId, status.meterId);
  EXPECT_EQ(kReadingLine, status.reading);
  LocalTicks stamp = 0;
  ASSERT_TRUE(ParseTimeStamp(status.timeStamp, &stamp)) << status.timeStamp;
  EXPECT_GE(stamp + kTicksPerSecond, beforeShown);
  EXPECT_LE(stamp, LocalNow());
  ExpectStatusKeepsRefreshing(3);

  RECT screen;
  GetWindowRect(GetDesktopWindow(), &screen);
  Screenshot::Capture(screen).SaveBitmap(ArtifactPath("e2e-dialog.bmp"));
  ExitCleanly();
}

// What the user does to the shown window with the settings typed in.
enum class Action { kOkButton, kCancelButton, kCloseBox, kEscKey, kEnterInAddress };

struct WindowCase {
  const char* name;
  bool stored;           // settings stored before the start: saved.csv and 127.0.0.1/saved
  bool typeFile;         // types typed.csv into the file field
  const char* typedUrl;  // typed into the address field; null for none
  Action action;
  bool hides;         // the window goes; otherwise it stays shown
  bool saves;         // what was typed is stored; otherwise the stored settings stay
  bool resetsFields;  // the fields show the stored settings again; otherwise what was typed
};

void PrintTo(const WindowCase& c, std::ostream* out) {
  *out << c.name;
}

const WindowCase kWindowCases[] = {
    {"OkSavesBothTypedSettingsAndHidesTheWindow", false, true, "127.0.0.1/cgi-bin/store.cgi?station=3",
     Action::kOkButton, true, true, false},
    {"CancelPutsTheSavedSettingsBackAndKeepsTheWindowShown", true, true, "typed.example/other", Action::kCancelButton,
     false, false, true},
    // Shown again, the window still holds what was typed and not saved.
    {"CloseBoxHidesWithoutSavingAndKeepsTheTypedText", true, true, nullptr, Action::kCloseBox, true, false, false},
    {"EscActsAsCancel", true, true, nullptr, Action::kEscKey, false, false, true},
    // Enter, typed in the address field, is the default button's OK.
    {"EnterInTheAddressFieldActsAsOk", true, false, "127.0.0.1/entered", Action::kEnterInAddress, true, true, false},
};

class UserWindowTest : public UserSessionTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(UserWindowTest, TheWindowDoesWhatItsButtonsAndKeysSay) {
  const WindowCase& c = GetParam();
  const std::string savedFile = files.File("saved.csv"), savedUrl = "127.0.0.1/saved";
  const std::string storedFile = c.stored ? savedFile : "", storedUrl = c.stored ? savedUrl : "";
  if (c.stored) ASSERT_TRUE(StoreSettings(savedFile, savedUrl));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(ShowWindowFromMenu());
  ExpectFields(storedFile, storedUrl);  // loaded at start, or nothing stored yet

  const std::string typedFile = c.typeFile ? files.File("typed.csv") : storedFile;
  const std::string typedUrl = c.typedUrl != nullptr ? c.typedUrl : storedUrl;
  if (c.typeFile) ASSERT_NO_FATAL_FAILURE(TypeInto(kOutputFileControl, typedFile));
  if (c.typedUrl != nullptr) ASSERT_NO_FATAL_FAILURE(TypeInto(kOutputUrlControl, typedUrl));
  if (!c.stored) EXPECT_FALSE(SettingsKeyExists()) << "saved before the action";

  POINT closeBox;
  switch (c.action) {
    case Action::kOkButton:
      ASSERT_NO_FATAL_FAILURE(ClickButton(IDOK));
      break;
    case Action::kCancelButton:
      ASSERT_NO_FATAL_FAILURE(ClickButton(IDCANCEL));
      break;
    case Action::kCloseBox:
      ASSERT_TRUE(FindCloseBox(dialog, &closeBox)) << "the window has no close box";
      ClickAt(closeBox);
      MovePointerTo(kRestingPoint);
      break;
    case Action::kEscKey:
      PressKey(VK_ESCAPE);
      break;
    case Action::kEnterInAddress:
      PressKey(VK_RETURN);
      break;
  }

  if (c.hides) {
    EXPECT_TRUE(WaitUntil(3000, [this] { return !IsWindowVisible(dialog); })) << "the window stayed shown";
    EXPECT_TRUE(app->IsRunning());
  } else {
    if (c.resetsFields) {
      EXPECT_TRUE(WaitUntil(3000, [&] {
        return ControlText(dialog, kOutputFileControl) == storedFile &&
               ControlText(dialog, kOutputUrlControl) == storedUrl;
      })) << "the saved settings were not put back";
    }
    Sleep(500);
    EXPECT_TRUE(IsWindowVisible(dialog)) << "the window was hidden";
  }
  if (c.saves) {
    ExpectStored(typedFile, typedUrl);
  } else {
    ExpectStored(storedFile, storedUrl);
  }
  if (c.hides && !c.saves) {
    ASSERT_NO_FATAL_FAILURE(ShowWindowFromMenu());
    ExpectFields(typedFile, typedUrl);
  }
  ExitCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, UserWindowTest, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(UserSessionTest, AboutShowsItsBoxWhileTheTicksGoOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(ShowWindowFromMenu());
  StatusText status;
  ASSERT_TRUE(WaitForStatus(3000, &status));

  ASSERT_NO_FATAL_FAILURE(ChooseFromTrayMenu(kAboutItem));
  HWND box = NULL;
  ASSERT_TRUE(WaitUntil(5000,
                        [&] {
                          for (HWND window : app->VisibleTopWindows()) {
                            if (window != dialog && WindowTextW(window) == L"\u30bf\u30a4\u30c8\u30eb")
                              box = window;  // "タイトル"
                          }
                          return box != NULL;
                        }))
      << "no About box with its caption; shown: " << DescribeWindows(app->VisibleTopWindows());
  EXPECT_EQ(dialog, GetWindow(box, GW_OWNER));
  const std::string text = ControlText(box, kMessageBoxTextControl);
  ASSERT_EQ(0u, text.find("Dewlark\n")) << text;
  const std::string secondLine = text.substr(8);
  EXPECT_EQ(std::string::npos, secondLine.find('\n')) << text;
  bool namesAYear = false;
  for (std::size_t i = 0; i + 4 <= secondLine.size(); ++i) {
    if (secondLine.compare(i, 2, "20") == 0 && std::isdigit(static_cast<unsigned char>(secondLine[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(secondLine[i + 3]))) {
      namesAYear = true;
    }
  }
  EXPECT_TRUE(namesAYear) << "the second line names no year: " << secondLine;
  RECT screen;
  GetWindowRect(GetDesktopWindow(), &screen);
  Screenshot::Capture(screen).SaveBitmap(ArtifactPath("e2e-about.bmp"));

  // The box's modal loop goes on delivering the timer's ticks to the window.
  ExpectStatusKeepsRefreshing(3);

  HWND okButton = GetDlgItem(box, IDOK);
  ASSERT_TRUE(okButton != NULL);
  ClickAt(CenterOf(okButton));
  MovePointerTo(kRestingPoint);
  EXPECT_TRUE(WaitUntil(3000, [&] { return !IsWindow(box) || !IsWindowVisible(box); })) << "the box did not close";
  EXPECT_TRUE(IsWindowVisible(dialog));
  ExitCleanly();
}

}  // namespace
