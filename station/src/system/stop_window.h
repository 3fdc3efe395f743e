#pragma once
// How other programs ask a serving station to stop, beside the signals the server takes itself.
// On Windows, where no service manager sends SIGTERM, serve makes a hidden top-level window of
// class DewlarkStationWindow titled "Dewlark station: " and the data folder's full path: WM_CLOSE
// (sent by `dewlark-station stop` and the installer) asks for the clean stop, and at sign-out
// WM_QUERYENDSESSION is answered yes and WM_ENDSESSION waits, bounded, until the stop is done, so
// that Windows does not end the process before its last acknowledged report is stored. On Linux
// there is nothing to make: systemd's SIGTERM does it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace station {

class StopWindow {
 public:
  // `requestStop` is called on the window's own thread, perhaps more than once, with the message
  // that asks ("WM_CLOSE", "WM_ENDSESSION"): it must be safe to call from any thread, and again.
  StopWindow(const std::string& dataFolder, const std::function<void(const std::string& reason)>& requestStop);
  // The stop is done: a WM_ENDSESSION waiting for it returns, and the window goes.
  ~StopWindow();
  StopWindow(const StopWindow&) = delete;
  StopWindow& operator=(const StopWindow&) = delete;

  // Why the window could not be made; empty when it is there, or where none is needed.
  const std::string& problem() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

#ifdef _WIN32
enum class StopOutcome { kNotRunning, kEnded, kStillRunning };

// Asks the station serving `dataFolder` to stop (WM_CLOSE to its window) and waits up to `wait`
// for its process to end.
StopOutcome StopStationOn(const std::string& dataFolder, std::chrono::milliseconds wait);
#endif

}  // namespace station
