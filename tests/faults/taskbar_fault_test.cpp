// The taskbar goes away and comes back while the program runs, or is not ready when the program
// starts: the icon, the user's only way to the program, must come back each time.
//
// Wine's desktop explorer cannot be restarted on a desktop that is in use (a second explorer.exe
// finds the desktop window still there and ends at once, and the desktop can no longer make new
// windows), so a new taskbar is made as the program meets it: the notification area forgets the
// icon and "TaskbarCreated" is broadcast, as Explorer does when it starts. A taskbar that is not
// ready yet is a window of the taskbar's class in front of Wine's own, which refuses icons until
// it is ready; it receives exactly what the program's Shell_NotifyIconA sends. It holds the icons it
// took, as a taskbar does: an add of one it holds is refused, a modify of one it lacks too.

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/test_handles.h"
#include "tests/support/wait.h"
#include "tests/faults/fault_support.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kMeterLines[] = "id = TASKBAR-METER\nvalues = 21.5,40.25\n";
const char kTip[] = "USBRH Thermo-Hygrometer";
const UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

UINT TaskbarCreatedMessage() {
  return RegisterWindowMessageA("TaskbarCreated");
}

// What Explorer does once it has started: every top-level window hears that icons must be added.
void AnnounceNewTaskbar() {
  SendNotifyMessageA(HWND_BROADCAST, TaskbarCreatedMessage(), 0, 0);
}

bool IconShown(RECT* icon) {
  return SharedDesktop().FindTrayIcons(icon) && Screenshot::Capture(*icon).RedPixelCount() > 0;
}

// One request that reached the taskbar, as Wine's shell32 hands it over: the command (NIM_ADD,
// NIM_DELETE, ...) and the start of the icon's record, in the layout Wine's shell32 uses to carry
// it to its taskbar (window, identifier, flags, callback message, then the tip in UTF-16).
struct TrayRequest {
  DWORD command;
  HWND window;
  UINT id;
  UINT flags;
  UINT callbackMessage;
  std::string tip;
  bool accepted;
  ULONGLONG at;  // GetTickCount64
};

// A taskbar of the test's own, in front of Wine's, so that the program's Shell_NotifyIconA finds
// it first. It refuses every icon until it is made ready, and records every request. Told to, it
// takes the first add but answers no, as a taskbar too busy to answer in time does.
class StandInTaskbar {
 public:
  StandInTaskbar() : window(NULL), ready(false), stopping(false) {
    HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
    UniqueKernelHandle made(CreateEventA(NULL, TRUE, FALSE, NULL));
    HANDLE madeEvent = made.Get();
    thread = std::thread([this, desktop, madeEvent] {
      SetThreadDesktop(desktop);
      Run(madeEvent);
    });
    WaitForSingleObject(madeEvent, 10000);
  }
  ~StandInTaskbar() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }
  StandInTaskbar(const StandInTaskbar&) = delete;
  StandInTaskbar& operator=(const StandInTaskbar&) = delete;

  HWND Window() const { return window; }
  void MakeReady() { ready = true; }
  void SayNoToTheFirstAdd() { sayNoToFirstAdd = true; }
  std::vector<TrayRequest> Requests() const {
    std::lock_guard<std::mutex> lock(guard);
    return requests;
  }
  std::vector<TrayRequest> Of(DWORD command, bool accepted) const {
    std::vector<TrayRequest> found;
    for (const TrayRequest& request : Requests()) {
      if (request.command == command && request.accepted == accepted) found.push_back(request);
    }
    return found;
  }
  std::vector<TrayRequest> Adds(bool accepted) const { return Of(NIM_ADD, accepted); }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    StandInTaskbar* self = reinterpret_cast<StandInTaskbar*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != NULL) {
      return self->Take(reinterpret_cast<HWND>(wParam), *reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  LRESULT Take(HWND sender, const COPYDATASTRUCT& data) {
    TrayRequest request = {};
    request.command = static_cast<DWORD>(data.dwData);
    request.window = sender;
    request.at = GetTickCount64();
    const std::size_t kTipOffset = 16, kTipChars = 128;
    if (data.cbData >= kTipOffset + kTipChars * sizeof(wchar_t)) {
      const unsigned char* bytes = static_cast<const unsigned char*>(data.lpData);
      std::memcpy(&request.id, bytes + 4, sizeof request.id);
      std::memcpy(&request.flags, bytes + 8, sizeof request.flags);
      std::memcpy(&request.callbackMessage, bytes + 12, sizeof request.callbackMessage);
      for (std::size_t i = 0; i < kTipChars; ++i) {
        wchar_t c;
        std::memcpy(&c, bytes + kTipOffset + i * sizeof c, sizeof c);
        if (c == 0) break;
        request.tip += c < 0x80 ? static_cast<char>(c) : '?';
      }
    }
    std::lock_guard<std::mutex> lock(guard);
    const std::pair<HWND, UINT> icon(sender, request.id);
    const bool held = icons.count(icon) > 0;
    switch (request.command) {
      case NIM_ADD:
        // Only once ready, and only an icon it does not hold yet.
        request.accepted = ready && !held;
        if (request.accepted) icons.insert(icon);
        if (request.accepted && sayNoToFirstAdd && !firstAddTaken) request.accepted = false;
        if (icons.count(icon) > 0) firstAddTaken = true;
        break;
      case NIM_MODIFY:
        request.accepted = held;
        break;
      case NIM_DELETE:
        // Removing is always granted.
        icons.erase(icon);
        request.accepted = true;
        break;
      default:
        request.accepted = true;
        break;
    }
    requests.push_back(request);
    return request.accepted ? TRUE : FALSE;
  }

  void Run(HANDLE made) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = &StandInTaskbar::Procedure;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "Shell_TrayWnd";
    RegisterClassA(&windowClass);
    // Topmost and made last, so that it comes before Wine's taskbar in the search for the class.
    UniqueWindow owned(CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "Shell_TrayWnd", "", WS_POPUP, 0, 0, 1, 1,
                                       NULL, NULL, windowClass.hInstance, NULL));
    window = owned.Get();
    if (window != NULL) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(made);
    while (!stopping && window != NULL) {
      MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
      MSG message;
      while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    owned.Reset();
    UnregisterClassA("Shell_TrayWnd", windowClass.hInstance);
  }

  HWND window;
  std::atomic<bool> ready;
  std::atomic<bool> stopping;
  std::atomic<bool> sayNoToFirstAdd{false};
  mutable std::mutex guard;
  std::vector<TrayRequest> requests;
  std::set<std::pair<HWND, UINT>> icons;  // the icons it holds, by window and identifier
  bool firstAddTaken = false;
  std::thread thread;
};

testing::AssertionResult IsTheProgramsIcon(const TrayRequest& add, HWND dialog) {
  if (add.window != dialog || add.id != 0 || add.flags != kIconFlags || add.callbackMessage != 1124 ||
      add.tip != kTip) {
    return testing::AssertionFailure() << "an add of window " << add.window << " id " << add.id << " flags "
                                       << add.flags << " message " << add.callbackMessage << " tip \"" << add.tip
                                       << "\"";
  }
  return testing::AssertionSuccess();
}

TEST(TaskbarFaultTest, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  FaultRow row("Taskbar",
               "Taskbar recreated: the notification area loses the icon, then \"TaskbarCreated\" is broadcast");
  FaultSubject subject(kMeterLines);
  ASSERT_TRUE(row.Check(subject.Start("", "")));
  RECT icon;
  ASSERT_TRUE(row.Check(WaitUntil(5000, [&] { return IconShown(&icon); }), "no icon after the start"));

  // A new Explorer knows none of the icons of the old one.
  NOTIFYICONDATAA forgotten = {};
  forgotten.cbSize = sizeof forgotten;
  forgotten.hWnd = subject.Dialog();
  forgotten.uID = 0;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &forgotten));
  ASSERT_TRUE(WaitUntil(5000, [&] { return !SharedDesktop().FindTrayIcons(&icon); })) << "the icon did not go";
  // The program cannot know that the icon is gone: nothing brings it back until the announcement.
  Sleep(2000);
  ASSERT_FALSE(SharedDesktop().FindTrayIcons(&icon)) << "the icon came back unasked";

  const ULONGLONG announced = GetTickCount64();
  AnnounceNewTaskbar();
  const bool back = WaitUntil(5000, [&] { return IconShown(&icon); });
  const DWORD backAfterMs = static_cast<DWORD>(GetTickCount64() - announced);
  row.Check(back, "the icon did not come back within 5 s of the announcement");
  Screenshot::Capture(SharedDesktop().TaskbarRect()).SaveBitmap(ArtifactPath("faults-taskbar-icon-back.bmp"));
  Sleep(1000);
  row.Check(IconShown(&icon), "the icon went again");
  row.Check(subject.Watch().AnsweredThroughout(3, kQuickTickBoundMs));
  row.Check(subject.ExitsCleanly());
  row.Check(WaitUntil(5000, [&] { return !SharedDesktop().FindTrayIcons(&icon); }), "the icon stayed after Exit");

  row.Did("added its icon again: shown within " + Seconds(backAfterMs) + " of the announcement; removed it at Exit");
  row.Kept("the icon and its menu");
  row.Lost("nothing");
}

TEST(TaskbarFaultTest, AnIconRefusedAtTheStartIsAddedOnceTheTaskbarIsReady) {
  FaultRow row("Taskbar",
               "Taskbar not ready when the program starts (the icon is refused), ready later, then recreated");
  StandInTaskbar taskbar;
  ASSERT_TRUE(taskbar.Window() != NULL);
  ASSERT_EQ(taskbar.Window(), FindWindowA("Shell_TrayWnd", NULL)) << "the program would not meet the stand-in first";

  FaultSubject subject(kMeterLines);
  ASSERT_TRUE(row.Check(subject.Start("", "")));
  // The add at the start is refused, and every tick tries again.
  row.Check(WaitUntil(8000, [&] { return taskbar.Adds(false).size() >= 4; }), "the refused icon was not tried again");
  const std::vector<TrayRequest> refused = taskbar.Adds(false);
  for (const TrayRequest& add : refused) row.Check(IsTheProgramsIcon(add, subject.Dialog()));
  const DWORD firstToLastMs = static_cast<DWORD>(refused.back().at - refused.front().at);
  row.Check(firstToLastMs >= 2000 && firstToLastMs <= 8000, "the tries did not come with the ticks");

  taskbar.MakeReady();
  row.Check(WaitUntil(5000, [&] { return !taskbar.Adds(true).empty(); }), "not added once the taskbar was ready");
  // Once the icon is in, the ticks leave it alone.
  Sleep(3000);
  row.Check(taskbar.Adds(true).size() == 1, "added more than once");
  const std::size_t triesBeforeReady = taskbar.Adds(false).size();

  // The taskbar is made again: the program adds its icon again, once.
  AnnounceNewTaskbar();
  row.Check(WaitUntil(5000, [&] { return taskbar.Adds(true).size() == 2; }), "not added again after TaskbarCreated");
  Sleep(2000);
  row.Check(taskbar.Adds(true).size() == 2 && taskbar.Adds(false).size() == triesBeforeReady,
            "more adds than one after TaskbarCreated");
  for (const TrayRequest& add : taskbar.Adds(true)) row.Check(IsTheProgramsIcon(add, subject.Dialog()));
  row.Check(subject.Watch().AnsweredThroughout(3, kQuickTickBoundMs));
  row.Check(subject.ExitsCleanly());

  row.Did("tried the refused icon again at " + std::to_string(triesBeforeReady - 1) +
          " ticks, once a second; added it at the first tick after the taskbar was ready, then left it alone; added "
          "it again once after \"TaskbarCreated\"");
  row.Kept("the icon and its menu");
  row.Lost("nothing");
}

// The shell says no to an add while it holds the icon: adding again would be refused at every
// tick for ever; a modify of the same record finds the icon, and then the ticks leave it alone.
TEST(TaskbarFaultTest, AnIconTheTaskbarHoldsButRefusesToAddIsModifiedOnceAndThenLeftAlone) {
  FaultRow row("Taskbar",
               "Taskbar busy at the start: it takes the icon but answers no, then refuses every add of the icon it "
               "holds");
  StandInTaskbar taskbar;
  ASSERT_TRUE(taskbar.Window() != NULL);
  ASSERT_EQ(taskbar.Window(), FindWindowA("Shell_TrayWnd", NULL)) << "the program would not meet the stand-in first";
  taskbar.MakeReady();
  taskbar.SayNoToTheFirstAdd();

  FaultSubject subject(kMeterLines);
  ASSERT_TRUE(row.Check(subject.Start("", "")));
  row.Check(WaitUntil(5000, [&] { return !taskbar.Of(NIM_MODIFY, true).empty(); }),
            "no modify of the icon after its add was refused");
  // Once the modify is taken, no tick asks again.
  Sleep(3000);
  const std::vector<TrayRequest> refusedAdds = taskbar.Adds(false);
  const std::vector<TrayRequest> modifies = taskbar.Of(NIM_MODIFY, true);
  row.Check(refusedAdds.size() == 2, std::to_string(refusedAdds.size()) +
                                         " refused adds: the one answered no at the start and one at the next tick "
                                         "were expected");
  row.Check(modifies.size() == 1 && taskbar.Of(NIM_MODIFY, false).empty() && taskbar.Adds(true).empty(),
            "not one modify, taken, and nothing else");
  for (const TrayRequest& request : refusedAdds) row.Check(IsTheProgramsIcon(request, subject.Dialog()));
  for (const TrayRequest& request : modifies) row.Check(IsTheProgramsIcon(request, subject.Dialog()));
  row.Check(subject.Watch().AnsweredThroughout(3, kQuickTickBoundMs));
  row.Check(subject.ExitsCleanly());

  row.Did(
      "its add at the start was answered no; at the next tick the add was refused (the taskbar held the icon) "
      "and a modify of the same record was taken; no further request came in 3 s");
  row.Kept("the icon and its menu");
  row.Lost("nothing");
}

}  // namespace
