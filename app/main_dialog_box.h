#ifndef DEWLARK_APP_MAIN_DIALOG_BOX_H
#define DEWLARK_APP_MAIN_DIALOG_BOX_H

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/unique_handle.h"
#include "meter/device_list.h"
#include "outputs/log_file.h"

// The program's one application object: the dialog window, the tray icon with its menu, the two
// settings and the state of the one-second schedule. The entry constructs it once, after the
// device list and the socket library, and destroys it before the device list. Every operation
// after start-up is one of its members, called on the one thread from DialogProc.
//
// All its members are defined here in app/; the sinks, the tick and the settings are short
// forwards to the free functions of outputs/, monitor/ and settings/, which know nothing of it.
class MainDialogBox {
 public:
  // Stores the two arguments and nothing else: no window, resource or registry access.
  MainDialogBox(HINSTANCE instance, const DeviceList& devices);
  // Releases the members in reverse order of declaration: the settings, the records still kept in
  // memory (an end has saved those already), and the menu should OnDestroy not have run (its
  // owner destroys it only then). The window, the icon and the timer are OnDestroy's: no platform
  // call here. Virtual because the design gives the object this one virtual operation; nothing
  // else is, and nothing derives from it.
  virtual ~MainDialogBox() = default;

  MainDialogBox(const MainDialogBox&) = delete;
  MainDialogBox& operator=(const MainDialogBox&) = delete;

  void Show();
  void Hide();

  // The dialog window, for the entry's message loop; null until CreateDialogWindow has made it.
  HWND Window() const { return window; }

  // The dialog window.
  bool CreateDialogWindow();
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, HWND dialog, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog(HWND dialog);
  BOOL OnDestroy(HWND dialog);
  BOOL OnClose();
  BOOL OnCommand(WORD command, HWND dialog);
  void ReadControls();
  void ResetControls();

  // The notification-area icon and its menu.
  void AddTrayIcon(HWND dialog);
  void RemoveTrayIcon();
  void OnTrayNotify(UINT mouseMessage, HWND dialog);
  // Adds the icon with the record AddTrayIcon filled in, and remembers whether the shell took it.
  void AddIconToNotificationArea();
  // A tick's try at an icon the shell has not taken: the add again, and when the shell refuses
  // it, a modify of the same record, which it takes when it holds the icon after all.
  void RetryTrayIcon();

  // The one-second schedule and the three sinks of a sample.
  void OnTimer();
  void ShowStatus(const SYSTEMTIME& timeStamp, double temperature, double humidity);
  void WriteLogRecord(const SYSTEMTIME& timeStamp, double temperature, double humidity);
  void SendHttpReport(const SYSTEMTIME& timeStamp, double temperature, double humidity);

  // The records kept while the log file could not be written, across an end of the program:
  // taken back from the file they were saved in at the start, written to the log at the next
  // chance (also at a minute whose reading failed), and at every end tried once more and saved
  // for the next start if they still cannot be written.
  void RestoreKeptRecords();
  void WriteKeptRecords();
  void KeepRecordsForNextStart();

  // The settings in the registry. SaveSettings gives the reason why they could not be stored, or
  // the empty text when they were.
  void LoadSettings();
  std::string SaveSettings();

 private:
  // Tests look at the state through this one door; the program itself never does.
  friend struct MainDialogBoxProbe;

  HINSTANCE instance;
  const DeviceList* devices;      // not owned; outlives this object
  HWND window = NULL;             // null until CreateDialogWindow's creation call returns
  UniqueMenu popupMenu;           // created by AddTrayIcon, destroyed by RemoveTrayIcon
  NOTIFYICONDATAA trayIcon = {};  // filled by AddTrayIcon, inside OnInitDialog
  HICON appIcon = NULL;           // shared resource icon, never destroyed
  SYSTEMTIME lastTickTime = {};   // first set by OnInitDialog
  bool isShown = false;
  std::string outputFilename;  // the log file path; empty switches logging off
  std::string outputHttpUrl;   // the report address without its scheme; empty switches it off

  // The log's records that wait: kept while the file cannot be written, saved over an end.
  LogOutput log;

  // The registered "TaskbarCreated" message, which the shell broadcasts when the taskbar comes
  // back (Explorer restarted) and every icon has to be added again; 0 until OnInitDialog.
  UINT taskbarCreatedMessage = 0;
  // False while the shell has not taken the icon (the taskbar not ready yet at logon, or gone);
  // each tick then tries to add it again.
  bool isTrayIconAdded = false;
};

#endif
