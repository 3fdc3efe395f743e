#pragma once
// A program started in the background by this one (Windows only: `start` runs serve so): detached
// from this process's console and handles (none inherited, so that a caller reading this one's
// output to its end, as an installer does, is not kept waiting by it), with no window, in a
// process group of its own so that a Ctrl+C in the console it was started from does not reach it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace station {

// The full path of this program's own file.
std::string ThisProgramPath();

class StartedProcess {
 public:
  // Starts `program` with the whole command line `commandLine` (its first word the program, each
  // argument quoted as the C runtime splits them). nullopt with the system's reason when it
  // cannot be started.
  static std::optional<StartedProcess> Start(const std::string& program, const std::string& commandLine,
                                             std::string& reason);
  StartedProcess(StartedProcess&& other) noexcept;
  StartedProcess& operator=(StartedProcess&&) = delete;
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  // Closes the handle only: the process runs on.
  ~StartedProcess();

  // True when the process has ended within `wait`.
  bool WaitForEnd(std::chrono::milliseconds wait) const;
  std::uint32_t Id() const { return id_; }

 private:
  StartedProcess(void* handle, std::uint32_t id) : handle_(handle), id_(id) {}
  void* handle_;  // the process's HANDLE
  std::uint32_t id_;
};

}  // namespace station
