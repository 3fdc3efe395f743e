// The notification-area icon: the record it is added with, the menu a press opens, and the icon
// coming back after the taskbar has lost it.

#include <cstring>
#include <thread>
#include <vector>

#include "res/resource.h"
#include "tests/app/shell_fixture.h"

namespace {

TEST_F(ShellTest, TheIconIsAddedWithItsRecordWhenTheWindowIsMade) {
  MakeDialog();
  EXPECT_TRUE(TrayIconExists(window));
  EXPECT_TRUE(MainDialogBoxProbe::IsTrayIconAdded(*box));

  const NOTIFYICONDATAA& record = MainDialogBoxProbe::TrayIcon(*box);
  EXPECT_EQ(508u, record.cbSize);
  EXPECT_EQ(window, record.hWnd);
  EXPECT_EQ(0u, record.uID);
  EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP), record.uFlags);
  EXPECT_EQ(1124u, record.uCallbackMessage);
  EXPECT_TRUE(record.hIcon != NULL);
  EXPECT_EQ(MainDialogBoxProbe::AppIcon(*box), record.hIcon);
  EXPECT_STREQ("USBRH Thermo-Hygrometer", record.szTip);
  EXPECT_TRUE(MainDialogBoxProbe::PopupMenu(*box) != NULL);
}

// What a mouse message over the icon does: a press of either button opens the menu, anything
// else nothing. The menu is modal, so a helper thread watches for it and closes it with Esc.
TEST_F(ShellTest, APressOnTheIconOpensTheMenuAndAMessageFollowsItsClosing) {
  MakeDialog();
  struct Case {
    const char* what;
    UINT mouseMessage;
    bool opens;
  };
  const Case cases[] = {
      {"left press", WM_LBUTTONDOWN, true},
      {"right press", WM_RBUTTONDOWN, true},
      {"left release", WM_LBUTTONUP, false},
      {"right release", WM_RBUTTONUP, false},
      {"left double click", WM_LBUTTONDBLCLK, false},
      {"right double click", WM_RBUTTONDBLCLK, false},
      {"movement", WM_MOUSEMOVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> returned(false);
    HWND menu = NULL;
    std::vector<UINT> commands;
    std::vector<std::string> texts;
    std::thread helper([&] {
      // A menu that opens stays open until this thread closes it, so a wrong opening is seen.
      menu = WaitForWindow(FindOpenMenu, 5000, &returned);
      if (menu == NULL) return;
      HMENU shown = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
      for (int i = 0; i < GetMenuItemCount(shown); ++i) {
        char text[64] = "";
        GetMenuStringA(shown, i, text, sizeof text, MF_BYPOSITION);
        commands.push_back(GetMenuItemID(shown, i));
        texts.push_back(text);
      }
      PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    INT_PTR result = 0;
    {
      ModalWatchdog watchdog(std::string("the tray menu after a ") + c.what, 20000);
      result = Send(WM_TRAYNOTIFY, 0, static_cast<LPARAM>(c.mouseMessage));
    }
    returned = true;
    helper.join();

    EXPECT_EQ(TRUE, result);
    EXPECT_EQ(c.opens, menu != NULL);
    // After the menu's loop a message is posted to the window, and only then.
    MSG queued;
    EXPECT_EQ(c.opens, PeekMessageA(&queued, window, WM_NULL, WM_NULL, PM_REMOVE) != FALSE);
    if (c.opens) {
      EXPECT_EQ((std::vector<UINT>{IDM_MONITOR_AND_SETTINGS, IDM_ABOUT, IDM_EXIT}), commands);
      EXPECT_EQ((std::vector<std::string>{"Monitor and Settings", "About", "Exit"}), texts);
    }
    // Closed without a choice: no command was carried out.
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindow(window));
  }
}

UINT TaskbarCreatedMessage() {
  return RegisterWindowMessageA("TaskbarCreated");
}

// The shell broadcasts "TaskbarCreated" to every top-level window once a new taskbar is up.
TEST_F(ShellTest, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  MakeDialog();
  RemoveTrayIconFromOutside(window);
  ASSERT_FALSE(TrayIconExists(window));

  PostMessageA(HWND_BROADCAST, TaskbarCreatedMessage(), 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return TrayIconExists(window); }, 5000)) << "the icon did not come back";
  EXPECT_TRUE(MainDialogBoxProbe::IsTrayIconAdded(*box));
}

TEST_F(ShellTest, AnIconTheShellRefusedIsAddedAtALaterTick) {
  MakeDialog();
  // The icon is still there, so the shell refuses a second one, as it refuses every icon while
  // the taskbar is not ready.
  box->AddIconToNotificationArea();
  EXPECT_FALSE(MainDialogBoxProbe::IsTrayIconAdded(*box));

  // Once the shell can take it again, a following tick adds it.
  RemoveTrayIconFromOutside(window);
  EXPECT_TRUE(PumpUntil([&] { return TrayIconExists(window); }, 5000)) << "no tick added the icon";
  EXPECT_TRUE(MainDialogBoxProbe::IsTrayIconAdded(*box));
}

// The message also comes when the taskbar only changed and the icon is still there: it must not
// leave the program refused and trying again at every tick.
TEST_F(ShellTest, ATaskbarThatStillHasTheIconKeepsIt) {
  MakeDialog();
  ASSERT_TRUE(TrayIconExists(window));
  EXPECT_EQ(TRUE, Send(TaskbarCreatedMessage()));
  EXPECT_TRUE(MainDialogBoxProbe::IsTrayIconAdded(*box));
  EXPECT_TRUE(TrayIconExists(window));
}

}  // namespace
