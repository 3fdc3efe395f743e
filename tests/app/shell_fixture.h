#ifndef DEWLARK_TESTS_APP_SHELL_FIXTURE_H
#define DEWLARK_TESTS_APP_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "app/main_dialog_box.h"
#include "tests/support/main_dialog_box_probe.h"
#include "tests/support/settings_key.h"
#include "tests/support/simulator_control.h"
#include "tests/support/test_handles.h"
#include "tests/support/window_text.h"

// Writes both settings values (REG_SZ) as the program would find them at start; a null text
// leaves that value out.
void WriteStoredSettings(const char* outputFilename, const char* outputHttpUrl);
// A stored REG_SZ value, with `found` false when it (or the key) is missing or of another type.
std::string ReadStoredSetting(const char* valueName, bool* found);
void DeleteStoredSettings();

// Dispatches this thread's messages until `done` holds or `timeoutMs` has passed; the result is
// whether `done` held.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Dispatches what this thread's queue holds now, messages posted by the platform included.
void DispatchQueuedMessages();
// Calls `find` every 10 ms until it yields a window, `timeoutMs` passes, or `stop` is set.
HWND WaitForWindow(const std::function<HWND()>& find, DWORD timeoutMs, const std::atomic<bool>* stop = nullptr);
// A visible popup menu window ("#32768") of this process, or null.
HWND FindOpenMenu();
// A visible dialog-class window of `thread` other than `except` (a message box), or null.
HWND FindOtherDialogOfThread(DWORD thread, HWND except);

// A modal loop (a menu, a message box) holds its thread until something closes it. Should that not
// happen within `timeoutMs` of the watchdog's making, the test program fails at once with a line
// saying what stayed open, instead of hanging until the runner's limit. Made before the modal
// call; its end, once the call has returned, stops it.
class ModalWatchdog {
 public:
  ModalWatchdog(std::string what, DWORD timeoutMs);
  ~ModalWatchdog();
  ModalWatchdog(const ModalWatchdog&) = delete;
  ModalWatchdog& operator=(const ModalWatchdog&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::thread thread;
};

// Whether the notification area holds the icon of `window` with identifier 0: the shell only
// modifies an icon that it has.
bool TrayIconExists(HWND window);
// Removes that icon from outside the program, as a restarted taskbar loses it.
void RemoveTrayIconFromOutside(HWND window);

// Each test gets a fresh object on an empty device list (or the stand-in's meters), no stored
// settings, and a dialog window that TearDown destroys, taking away the quit message it posts.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  void SetUp() override;
  void TearDown() override;

  // Lists the stand-in's meters; call before MakeDialog.
  void ListMeters(const std::string& config);
  // Constructs the object and creates its dialog window; fails the test when that does not work.
  HWND MakeDialog();
  // Destroys the window and the object, and takes away the quit message that OnDestroy posts.
  void DestroyDialog();
  INT_PTR Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return MainDialogBox::DialogProc(window, message, wParam, lParam);
  }
  HWND Item(int id) const { return GetDlgItem(window, id); }

  SimulatorControl meter;
  DeviceList devices;  // declared before the object, which refers to it
  std::unique_ptr<MainDialogBox> box;
  HWND window = NULL;

 private:
  static UniqueWindow neighbour;
};

#endif
