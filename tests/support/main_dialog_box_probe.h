#ifndef DEWLARK_TESTS_SUPPORT_MAIN_DIALOG_BOX_PROBE_H
#define DEWLARK_TESTS_SUPPORT_MAIN_DIALOG_BOX_PROBE_H

// The one door to the application object's private state, for the tests and the benchmarks only;
// the program itself never looks through it. Without GoogleTest, so that bench/ can use it.

#include <cstddef>
#include <string>

#include "app/main_dialog_box.h"

struct MainDialogBoxProbe {
  static HWND& Window(MainDialogBox& box) { return box.window; }
  static bool& IsShown(MainDialogBox& box) { return box.isShown; }
  static std::string& OutputFilename(MainDialogBox& box) { return box.outputFilename; }
  static std::string& OutputHttpUrl(MainDialogBox& box) { return box.outputHttpUrl; }
  static void SetReportAddress(MainDialogBox& box, const std::string& address) { box.outputHttpUrl = address; }
  static SYSTEMTIME& LastTickTime(MainDialogBox& box) { return box.lastTickTime; }
  static const NOTIFYICONDATAA& TrayIcon(const MainDialogBox& box) { return box.trayIcon; }
  static HICON AppIcon(const MainDialogBox& box) { return box.appIcon; }
  static HMENU PopupMenu(const MainDialogBox& box) { return box.popupMenu.Get(); }
  static bool IsTrayIconAdded(const MainDialogBox& box) { return box.isTrayIconAdded; }
  static const LogBacklog& Backlog(const MainDialogBox& box) { return box.log.Backlog(); }
  static std::size_t BacklogSize(const MainDialogBox& box) { return box.log.Backlog().Size(); }
};

#endif
