// The dialog window driven as the platform and the user drive it: created from the template,
// filled from the registry, commands sent as messages, the About box found and closed.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_text.h"
#include "res/resource.h"
#include "tests/app/shell_fixture.h"

namespace {

std::atomic<bool>& AllocationsFail();

}  // namespace

void* operator new(std::size_t size) {
  if (AllocationsFail()) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

// The Japanese word for cancel, as the template stores it.
const wchar_t kCancelText[] = L"\u30AD\u30E3\u30F3\u30BB\u30EB";

ULONGLONG AsNumber(const SYSTEMTIME& time) {
  FILETIME file;
  SystemTimeToFileTime(&time, &file);
  return (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

TEST_F(ShellTest, ShowAndHideCallTheWindowOnlyWhenTheStateChanges) {
  MakeDialog();
  ASSERT_FALSE(IsWindowVisible(window));

  // The window is shown or hidden from outside first, so that it disagrees with the flag: a
  // call that should not happen would then be seen.
  struct Step {
    const char* what;
    int outside;  // what ShowWindow does to the window from outside first, or -1
    void (MainDialogBox::*operation)();
    bool visible;
    bool shown;
  };
  const Step steps[] = {
      {"Show on a hidden object shows the window", -1, &MainDialogBox::Show, true, true},
      {"a second Show makes no call", SW_HIDE, &MainDialogBox::Show, false, true},
      {"Hide on a shown object hides the window", SW_SHOW, &MainDialogBox::Hide, false, false},
      {"Hide on a hidden object makes no call", SW_SHOW, &MainDialogBox::Hide, true, false},
      {"Show on a hidden object calls again", SW_HIDE, &MainDialogBox::Show, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.outside >= 0) ShowWindow(window, step.outside);
    (box.get()->*step.operation)();
    EXPECT_EQ(step.visible, IsWindowVisible(window) != FALSE);
    EXPECT_EQ(step.shown, MainDialogBoxProbe::IsShown(*box));
  }
}

TEST_F(ShellTest, TheDialogIsCreatedHiddenFromTheTemplateWithTheStoredSettings) {
  TempFolder folder;
  const std::string logPath = folder.File("dewlark.csv");
  struct Case {
    const char* what;
    const char* storedFile;  // null: no such value; both null: no key at all
    const char* storedUrl;
    std::string file;
    std::string url;
  };
  const Case cases[] = {
      {"no key", nullptr, nullptr, "", ""},
      {"both values", logPath.c_str(), "127.0.0.1/report", logPath, "127.0.0.1/report"},
      {"only the file", logPath.c_str(), nullptr, logPath, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteStoredSettings();
    if (c.storedFile != nullptr || c.storedUrl != nullptr) WriteStoredSettings(c.storedFile, c.storedUrl);
    SYSTEMTIME before;
    GetLocalTime(&before);
    MakeDialog();

    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(MainDialogBoxProbe::IsShown(*box));
    EXPECT_EQ(c.file, WindowText(Item(IDC_OUTPUT_FILE)));
    EXPECT_EQ(c.url, WindowText(Item(IDC_OUTPUT_URL)));
    EXPECT_EQ(c.file, MainDialogBoxProbe::OutputFilename(*box));
    EXPECT_EQ(c.url, MainDialogBoxProbe::OutputHttpUrl(*box));
    // The previous tick's time starts as the time of creation.
    ULONGLONG started = AsNumber(MainDialogBoxProbe::LastTickTime(*box));
    EXPECT_GE(started + 10000000, AsNumber(before));
    EXPECT_LE(started, AsNumber(before) + 50000000);
    DestroyDialog();
  }

  MakeDialog();
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  EXPECT_STREQ("#32770", className);
  EXPECT_EQ("USBRH Thermo-Hygrometer", WindowText(window));
  EXPECT_EQ(0, GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE);
  // The template's controls, in its order, which is also the tab order.
  const int ids[] = {IDOK, IDCANCEL, IDC_STATUS, -1, IDC_OUTPUT_FILE, -1, IDC_OUTPUT_URL, -1, -1};
  HWND child = GetWindow(window, GW_CHILD);
  for (int id : ids) {
    ASSERT_TRUE(child != NULL);
    EXPECT_EQ(id, GetDlgCtrlID(child));
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_TRUE(child == NULL);
  EXPECT_EQ("Status", WindowText(Item(IDC_STATUS)));
  EXPECT_EQ(std::wstring(kCancelText), WindowTextW(Item(IDCANCEL)));

  // A second creation is refused and leaves the window alone.
  EXPECT_FALSE(box->CreateDialogWindow());
  EXPECT_EQ(window, box->Window());
  EXPECT_TRUE(IsWindow(window));
}

TEST_F(ShellTest, TheTimerTicksOnceTheWindowIsMade) {
  MakeDialog();
  SYSTEMTIME& lastTick = MainDialogBoxProbe::LastTickTime(*box);
  lastTick.wYear = 1999;  // same minute, so that the tick feeds no output
  EXPECT_TRUE(PumpUntil([&] { return lastTick.wYear != 1999; }, 5000)) << "no tick within 5 s";
}

// The dialog procedure's result for each kind of message, and what each message changed.
TEST_F(ShellTest, TheDialogProcedureReportsWhatItHandled) {
  WriteStoredSettings("stored.csv", "127.0.0.1/stored");
  MakeDialog();
  SetWindowTextA(Item(IDC_OUTPUT_FILE), "typed.csv");
  SYSTEMTIME& lastTick = MainDialogBoxProbe::LastTickTime(*box);

  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    INT_PTR result;
    bool ticks;  // OnTimer ran
  };
  const Case cases[] = {
      {"the timer", WM_TIMER, IDT_TICK, 0, FALSE, true},
      {"another timer identifier", WM_TIMER, 77, 0, FALSE, true},
      {"a release over the icon", WM_TRAYNOTIFY, 0, WM_LBUTTONUP, TRUE, false},
      {"movement over the icon", WM_TRAYNOTIFY, 0, WM_MOUSEMOVE, TRUE, false},
      {"an unknown command", WM_COMMAND, 12345, 0, TRUE, false},
      {"an edit field's notification", WM_COMMAND, MAKEWPARAM(IDC_OUTPUT_FILE, EN_CHANGE), 0, TRUE, false},
      {"another edit field's notification", WM_COMMAND, MAKEWPARAM(IDC_OUTPUT_URL, EN_UPDATE), 0, TRUE, false},
      {"a message of no interest", WM_USER + 1, 0, 0, FALSE, false},
      {"a paint request", WM_PAINT, 0, 0, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lastTick.wYear = 1999;
    EXPECT_EQ(c.result, Send(c.message, c.wParam, c.lParam));
    EXPECT_EQ(c.ticks, lastTick.wYear != 1999);
    // None of them shows the window, touches the fields or saves anything.
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ("typed.csv", WindowText(Item(IDC_OUTPUT_FILE)));
    EXPECT_EQ("stored.csv", MainDialogBoxProbe::OutputFilename(*box));
    bool found = false;
    EXPECT_EQ("stored.csv", ReadStoredSetting("OutputFilename", &found));
  }

  // Only the low 16 bits of a command count.
  EXPECT_EQ(TRUE, Send(WM_COMMAND, MAKEWPARAM(IDM_MONITOR_AND_SETTINGS, 1), 12345));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(TRUE, Send(WM_CLOSE));
  EXPECT_FALSE(IsWindowVisible(window));
}

// While one of these lives, every allocation of this program's C++ code fails (the replacement
// operator new below), as when memory runs out; Wine's own allocations and those of the stand-in
// meter's DLL are not touched, so the platform goes on working.
std::atomic<bool>& AllocationsFail() {
  static std::atomic<bool> fail(false);
  return fail;
}

struct FailingAllocations {
  FailingAllocations() { AllocationsFail() = true; }
  ~FailingAllocations() { AllocationsFail() = false; }
};

// The lines this process gives a debugger, seen as the platform raises them (OutputDebugStringA
// raises DBG_PRINTEXCEPTION_C first). The handler may not allocate: it runs while memory is used
// up, so it only copies into the fixed room of the one watch there is at a time.
class DebugLineWatch {
 public:
  DebugLineWatch() : handler(AddVectoredExceptionHandler(1, &DebugLineWatch::Seen)) { Active() = this; }
  ~DebugLineWatch() {
    RemoveVectoredExceptionHandler(handler);
    Active() = nullptr;
  }
  std::string Lines() const { return std::string(lines, length); }

 private:
  static DebugLineWatch*& Active() {
    static DebugLineWatch* active = nullptr;
    return active;
  }
  static LONG CALLBACK Seen(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    DebugLineWatch* watch = Active();
    if (watch != nullptr && record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
      const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
      std::size_t size = static_cast<std::size_t>(record->ExceptionInformation[0]);
      for (std::size_t i = 0; text != nullptr && i < size && text[i] != '\0' && watch->length < sizeof watch->lines;
           ++i) {
        watch->lines[watch->length++] = text[i];
      }
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }

  PVOID handler;
  char lines[4096] = {};
  std::size_t length = 0;
};

// A handler that throws (here the status text's allocation, which fails) is abandoned by the
// message procedure, which leaves a line for a debugger; the program stays up, and the next tick
// shows the status.
TEST_F(ShellTest, AHandlerThatThrowsIsAbandonedAndTheDialogStillAnswers) {
  ListMeters("id = SHELL-METER-1\nvalues = 21.5,40.25\n");
  MakeDialog();
  box->Show();
  SetWindowTextA(Item(IDC_STATUS), "before");

  std::string lines;
  {
    DebugLineWatch watch;
    GetLocalTime(&MainDialogBoxProbe::LastTickTime(*box));  // a tick of the same minute: the status only
    {
      FailingAllocations failing;
      Send(WM_TIMER, IDT_TICK);
    }
    lines = watch.Lines();
  }
  EXPECT_NE(std::string::npos, lines.find("the handler of message 0x0113 failed and was abandoned")) << lines;
  EXPECT_EQ("before", WindowText(Item(IDC_STATUS))) << "the status was not formatted, so not shown";

  // Still up, and answering: the next tick shows the status, and a command still works.
  Send(WM_TIMER, IDT_TICK);
  EXPECT_EQ(0u, WindowText(Item(IDC_STATUS)).find("SHELL-METER-1\n")) << WindowText(Item(IDC_STATUS));
  EXPECT_EQ(TRUE, Send(WM_CLOSE));
  EXPECT_FALSE(IsWindowVisible(window));
}

INT_PTR CALLBACK LeavesEverythingToTheDefault(HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}

TEST_F(ShellTest, MessagesBeforeTheObjectIsStoredAreLeftToTheDefault) {
  // A dialog whose user-data slot holds no object, as every dialog has before WM_INITDIALOG.
  UniqueWindow owned(
      CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_MAIN), NULL, LeavesEverythingToTheDefault, 0));
  ASSERT_TRUE(owned.IsValid());
  HWND bare = owned.Get();
  const UINT messages[] = {WM_SETFONT, WM_COMMAND, WM_TIMER, WM_TRAYNOTIFY, WM_CLOSE};
  for (UINT message : messages) {
    SCOPED_TRACE(message);
    EXPECT_EQ(FALSE, MainDialogBox::DialogProc(bare, message, IDM_EXIT, WM_LBUTTONDOWN));
  }
  // WM_INITDIALOG with no object stores nothing, so the next message still finds none.
  EXPECT_EQ(FALSE, MainDialogBox::DialogProc(bare, WM_INITDIALOG, 0, 0));
  EXPECT_EQ(FALSE, MainDialogBox::DialogProc(bare, WM_COMMAND, IDM_EXIT, 0));
  EXPECT_TRUE(IsWindow(bare));
}

TEST_F(ShellTest, OkTakesBothFieldsSavesThemAndHides) {
  TempFolder folder;
  struct Case {
    const char* what;
    std::string file;
    std::string url;
  };
  const Case cases[] = {
      {"plain settings", folder.File("log.csv"), "127.0.0.1/report"},
      {"taken as typed: blanks and a scheme stay", "  " + folder.File("with blanks.csv") + " ",
       "http://127.0.0.1/r?x=1"},
      {"empty fields store empty settings", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStoredSettings("old.csv", "127.0.0.1/old");
    MakeDialog();
    box->Show();
    SetWindowTextA(Item(IDC_OUTPUT_FILE), c.file.c_str());
    SetWindowTextA(Item(IDC_OUTPUT_URL), c.url.c_str());

    EXPECT_EQ(TRUE, Send(WM_COMMAND, IDOK));

    EXPECT_EQ(c.file, MainDialogBoxProbe::OutputFilename(*box));
    EXPECT_EQ(c.url, MainDialogBoxProbe::OutputHttpUrl(*box));
    bool fileFound = false;
    bool urlFound = false;
    EXPECT_EQ(c.file, ReadStoredSetting("OutputFilename", &fileFound));
    EXPECT_EQ(c.url, ReadStoredSetting("OutputHTTPURL", &urlFound));
    EXPECT_TRUE(fileFound);
    EXPECT_TRUE(urlFound);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(MainDialogBoxProbe::IsShown(*box));
    DestroyDialog();
  }
}

TEST_F(ShellTest, CancelPutsTheObjectsSettingsBackAndStaysShown) {
  WriteStoredSettings("loaded.csv", "127.0.0.1/loaded");
  MakeDialog();
  // Changed behind the object's back: Cancel must neither read nor write the registry.
  WriteStoredSettings("later.csv", "127.0.0.1/later");
  box->Show();
  SetWindowTextA(Item(IDC_OUTPUT_FILE), "typed.csv");
  SetWindowTextA(Item(IDC_OUTPUT_URL), "127.0.0.1/typed");

  EXPECT_EQ(TRUE, Send(WM_COMMAND, IDCANCEL));

  EXPECT_EQ("loaded.csv", WindowText(Item(IDC_OUTPUT_FILE)));
  EXPECT_EQ("127.0.0.1/loaded", WindowText(Item(IDC_OUTPUT_URL)));
  EXPECT_EQ("loaded.csv", MainDialogBoxProbe::OutputFilename(*box));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(MainDialogBoxProbe::IsShown(*box));
  bool found = false;
  EXPECT_EQ("later.csv", ReadStoredSetting("OutputFilename", &found));
  EXPECT_EQ("127.0.0.1/later", ReadStoredSetting("OutputHTTPURL", &found));
}

TEST_F(ShellTest, TheCloseBoxHidesWithoutSavingOrResetting) {
  MakeDialog();
  box->Show();
  SetWindowTextA(Item(IDC_OUTPUT_FILE), "typed.csv");
  SetWindowTextA(Item(IDC_OUTPUT_URL), "127.0.0.1/typed");

  // Sent to the window, so that the platform's own dialog handling sees the result: a close
  // left to it would come back as a posted Cancel and reset the fields.
  SendMessageA(window, WM_CLOSE, 0, 0);
  DispatchQueuedMessages();

  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(MainDialogBoxProbe::IsShown(*box));
  EXPECT_EQ("", MainDialogBoxProbe::OutputFilename(*box));
  bool found = true;
  ReadStoredSetting("OutputFilename", &found);
  EXPECT_FALSE(found);

  // Shown again, the window still holds the unsaved text.
  Send(WM_COMMAND, IDM_MONITOR_AND_SETTINGS);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ("typed.csv", WindowText(Item(IDC_OUTPUT_FILE)));
  EXPECT_EQ("127.0.0.1/typed", WindowText(Item(IDC_OUTPUT_URL)));
}

TEST_F(ShellTest, NoFieldTakesMoreCharactersThanASettingKeeps) {
  MakeDialog();
  box->Show();
  std::string longText;
  for (int i = 0; i < 1100; ++i) longText += static_cast<char>('a' + i % 26);

  // Typed key by key into the file field, pasted whole into the address field.
  HWND fileField = Item(IDC_OUTPUT_FILE);
  for (char c : longText) SendMessageA(fileField, WM_CHAR, static_cast<WPARAM>(c), 1);
  SendMessageA(Item(IDC_OUTPUT_URL), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(longText.c_str()));

  // As much as a stored setting holds and loads back: 1,023 bytes and the zero that ends them.
  const std::string kept = longText.substr(0, 1023);
  EXPECT_EQ(kept, WindowText(fileField));
  EXPECT_EQ(kept, WindowText(Item(IDC_OUTPUT_URL)));

  // What the user sees is what OK keeps and saves.
  Send(WM_COMMAND, IDOK);
  EXPECT_EQ(kept, MainDialogBoxProbe::OutputFilename(*box));
  EXPECT_EQ(kept, MainDialogBoxProbe::OutputHttpUrl(*box));
  bool found = false;
  EXPECT_EQ(kept, ReadStoredSetting("OutputFilename", &found));
  EXPECT_EQ(kept, ReadStoredSetting("OutputHTTPURL", &found));
}

// A stored setting of any length that loads is shown whole, and OK stores it back byte for byte:
// nothing is cut, and no double-byte character is split (this program runs with code page 932).
TEST_F(ShellTest, LongStoredSettingsAreShownWholeAndSavedBackUnchanged) {
  ASSERT_EQ(932u, GetACP()) << "the Japanese cases need code page 932";
  std::string ascii;
  for (int i = 0; i < 600; ++i) ascii += static_cast<char>('a' + i % 26);
  // 日本語表: trail bytes 0x7B and 0x5C, which stand for "{" and "\" when taken alone.
  std::string japanese;
  for (int i = 0; i < 50; ++i) japanese += "\x93\xfa\x96\x7b\x8c\xea\x95\x5c";
  struct Case {
    const char* what;
    std::string file;
    std::string url;
  };
  const Case cases[] = {
      {"600 bytes of ASCII", "C:\\" + ascii.substr(3), "host/" + ascii.substr(5)},
      {"400 bytes of Japanese characters", japanese, japanese},
      {"the longest that loads: 1,023 bytes", std::string(1023, 'f'), "h/" + japanese + std::string(621, 'u')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.file.size(), 1023u);
    ASSERT_LE(c.url.size(), 1023u);
    WriteStoredSettings(c.file.c_str(), c.url.c_str());
    MakeDialog();
    box->Show();
    EXPECT_EQ(c.file, WindowText(Item(IDC_OUTPUT_FILE)));
    EXPECT_EQ(c.url, WindowText(Item(IDC_OUTPUT_URL)));

    Send(WM_COMMAND, IDOK);
    EXPECT_EQ(c.file, MainDialogBoxProbe::OutputFilename(*box));
    EXPECT_EQ(c.url, MainDialogBoxProbe::OutputHttpUrl(*box));
    bool found = false;
    EXPECT_EQ(c.file, ReadStoredSetting("OutputFilename", &found));
    EXPECT_EQ(c.url, ReadStoredSetting("OutputHTTPURL", &found));
    EXPECT_FALSE(IsWindowVisible(window)) << "a save that worked hides the window";
    DestroyDialog();
  }
}

TEST_F(ShellTest, ExitDestroysTheWindowRemovesTheIconAndEndsTheLoop) {
  MakeDialog();
  box->Show();
  SetWindowTextA(Item(IDC_OUTPUT_FILE), "typed.csv");
  ASSERT_TRUE(TrayIconExists(window));

  EXPECT_EQ(TRUE, Send(WM_COMMAND, IDM_EXIT));

  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(TrayIconExists(window));
  EXPECT_TRUE(MainDialogBoxProbe::PopupMenu(*box) == NULL);
  MSG quit;
  ASSERT_TRUE(PeekMessageA(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no quit message";
  EXPECT_EQ(0u, quit.wParam);
  // The typed text is not saved.
  bool found = true;
  ReadStoredSetting("OutputFilename", &found);
  EXPECT_FALSE(found);
}

// The About box is modal: it is found, read and closed from a helper thread, each step with a
// deadline, while the dialog's thread sits in the box's own message loop.
TEST_F(ShellTest, TheAboutBoxIsOwnedByTheDialogAndTheTicksGoOnWhileItIsOpen) {
  ListMeters("id = SHELL-METER-1\nvalues = 21.5,40.25\n");
  MakeDialog();
  box->Show();  // so that every tick takes a reading, which the stand-in's call log shows
  meter.ClearCallLog();

  const DWORD dialogThread = GetCurrentThreadId();
  HWND found = NULL;
  std::string text;
  std::wstring caption;
  HWND owner = NULL;
  std::size_t readingsWhileOpen = 0;
  std::atomic<bool> returned(false);
  std::thread helper([&] {
    HWND about = WaitForWindow([] { return FindWindowA("#32770", kAboutCaption); }, 10000);
    found = about;
    if (about != NULL) {
      char buffer[512] = "";
      GetDlgItemTextA(about, 0xFFFF, buffer, sizeof buffer);
      text = buffer;
      caption = WindowTextW(about);
      owner = GetWindow(about, GW_OWNER);
      std::size_t atOpening = meter.CallLog("GetTempHumidTrue").size();
      DWORD start = GetTickCount();
      while (GetTickCount() - start < 10000) {
        readingsWhileOpen = meter.CallLog("GetTempHumidTrue").size() - atOpening;
        if (readingsWhileOpen >= 2) break;
        Sleep(50);
      }
      PostMessageA(about, WM_COMMAND, IDOK, 0);
    }
    // Whatever the box is called, it must not be left open: any box of the dialog's thread is
    // closed until the call returns.
    while (!returned) {
      HWND other = WaitForWindow([&] { return FindOtherDialogOfThread(dialogThread, window); }, 100, &returned);
      if (other != NULL) PostMessageA(other, WM_COMMAND, IDOK, 0);
    }
  });
  INT_PTR result = 0;
  {
    ModalWatchdog watchdog("the About box", 30000);
    result = Send(WM_COMMAND, IDM_ABOUT);
  }
  returned = true;
  helper.join();

  EXPECT_EQ(TRUE, result);
  ASSERT_TRUE(found != NULL) << "no box captioned with the About caption";
  EXPECT_EQ(std::wstring(L"\u30BF\u30A4\u30C8\u30EB"), caption);
  EXPECT_EQ(window, owner);
  // "Dewlark", one line feed, then a line naming the year and the author.
  ASSERT_EQ(0u, text.find("Dewlark\n")) << text;
  std::string second = text.substr(8);
  EXPECT_EQ(std::string::npos, second.find_first_of("\r\n")) << text;
  EXPECT_NE(std::string::npos, second.find("2026")) << text;
  EXPECT_NE(std::string::npos, second.find("Quorvale Laboratories")) << text;
  EXPECT_GE(readingsWhileOpen, 2u) << "the ticks stopped while the box was open";
}

}  // namespace
