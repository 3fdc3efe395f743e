#include "system/stop_window.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "system/windows_handle.h"

namespace station {

namespace {

constexpr const char* kWindowClass = "DewlarkStationWindow";
constexpr const char* kTitlePrefix = "Dewlark station: ";
// How long the end of a session waits for the stop: Windows itself gives a program about five
// seconds before it offers to end it, and the server's own stop is bounded by ten.
constexpr auto kEndSessionWait = std::chrono::seconds(10);
// Posted by the destructor: the window goes, and its thread's loop ends.
constexpr UINT kCloseWindow = WM_APP + 1;

std::string SystemReason(DWORD error) {
  return std::error_code(static_cast<int>(error), std::system_category()).message();
}

// The folder as Windows names it whole ("Z:\tmp\data" for "/tmp/data" under Wine), without a
// trailing separator, so that serve and stop, given the folder in different words, agree.
std::string FullPath(const std::string& folder) {
  char path[MAX_PATH];
  DWORD length = GetFullPathNameA(folder.c_str(), MAX_PATH, path, nullptr);
  std::string full = length == 0 || length >= MAX_PATH ? folder : std::string(path, length);
  while (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  return full;
}

std::string TitleFor(const std::string& dataFolder) {
  return kTitlePrefix + FullPath(dataFolder);
}

}  // namespace

struct StopWindow::Parts {
  std::function<void(const std::string&)> requestStop;
  std::string title;
  std::string problem;
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;  // the window is made, or could not be
  bool stopped = false;
  HWND window = nullptr;
  std::thread thread;

  // The window lives on a thread of its own, whose loop answers its messages whatever serve's
  // threads are doing.
  void Run() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Parts::Thunk;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    bool registered = RegisterClassExA(&windowClass) != 0;
    DWORD error = registered ? ERROR_SUCCESS : GetLastError();
    HWND made = nullptr;
    if (registered || error == ERROR_CLASS_ALREADY_EXISTS) {
      // Top-level and never shown: a message-only window would neither be found by FindWindow
      // nor hear of the end of the session.
      made =
          CreateWindowExA(0, kWindowClass, title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
      if (made == nullptr) error = GetLastError();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      window = made;
      if (made == nullptr) problem = "cannot make the station's window: " + SystemReason(error);
      ready = true;
    }
    changed.notify_all();
    if (made != nullptr) {
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    if (registered) UnregisterClassA(kWindowClass, instance);
  }

  // The window's object comes with WM_NCCREATE and is kept in its user data. No exception may
  // cross into user32.
  static LRESULT CALLBACK Thunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* parts = reinterpret_cast<Parts*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (parts == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    try {
      return parts->HandleMessage(window, message, wParam, lParam);
    } catch (...) {
      // A stop that cannot be asked for leaves the station running: Windows ends it at sign-out.
      return 0;
    }
  }

  LRESULT HandleMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_CLOSE:  // the window stays until serve has stopped: stop waits for the process
        requestStop("WM_CLOSE");
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wParam) OnEndSession();
        return 0;
      case kCloseWindow:
        DestroyWindow(handle);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcA(handle, message, wParam, lParam);
    }
  }

  // Windows ends the process once this returns: the stop asked for, then waited for.
  void OnEndSession() {
    requestStop("WM_ENDSESSION");
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kEndSessionWait, [this] { return stopped; });
  }
};

StopWindow::StopWindow(const std::string& dataFolder, const std::function<void(const std::string&)>& requestStop)
    : parts_(std::make_unique<Parts>()) {
  parts_->requestStop = requestStop;
  parts_->title = TitleFor(dataFolder);
  parts_->thread = std::thread([parts = parts_.get()] { parts->Run(); });
  std::unique_lock<std::mutex> lock(parts_->mutex);
  parts_->changed.wait(lock, [this] { return parts_->ready; });
}

StopWindow::~StopWindow() {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(parts_->mutex);
    parts_->stopped = true;
    window = parts_->window;
  }
  parts_->changed.notify_all();
  if (window != nullptr) PostMessageA(window, kCloseWindow, 0, 0);
  parts_->thread.join();
}

const std::string& StopWindow::problem() const {
  return parts_->problem;
}

StopOutcome StopStationOn(const std::string& dataFolder, std::chrono::milliseconds wait) {
  HWND window = FindWindowA(kWindowClass, TitleFor(dataFolder).c_str());
  if (window == nullptr) return StopOutcome::kNotRunning;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  WindowsHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!PostMessageA(window, WM_CLOSE, 0, 0)) {
    return IsWindow(window) ? StopOutcome::kStillRunning : StopOutcome::kEnded;
  }
  if (process.Get() != nullptr) {
    DWORD waited = WaitForSingleObject(process.Get(), static_cast<DWORD>(wait.count()));
    return waited == WAIT_OBJECT_0 ? StopOutcome::kEnded : StopOutcome::kStillRunning;
  }
  // A process this user may not wait for: its window going is the sign that it has stopped.
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (IsWindow(window)) {
    if (std::chrono::steady_clock::now() >= deadline) return StopOutcome::kStillRunning;
    Sleep(100);
  }
  return StopOutcome::kEnded;
}

}  // namespace station
