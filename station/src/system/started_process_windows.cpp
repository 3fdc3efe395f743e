#include "system/started_process.h"

#include <windows.h>

#include <system_error>
#include <utility>
#include <vector>

#include "system/standard_streams.h"

namespace station {

std::string ThisProgramPath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);  // cut short: asked again with room
  }
}

std::optional<StartedProcess> StartedProcess::Start(const std::string& program, const std::string& commandLine,
                                                    std::string& reason) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessA may write into the command line it is given: a copy of its own.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // The mark that keeps the new process off this one's console, in the environment it inherits,
  // and out of this process's own again at once.
  SetEnvironmentVariableA(kBackgroundVariable, "1");
  BOOL made = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                             DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &started);
  DWORD error = GetLastError();
  SetEnvironmentVariableA(kBackgroundVariable, nullptr);
  if (!made) {
    reason = std::error_code(static_cast<int>(error), std::system_category()).message();
    return std::nullopt;
  }
  CloseHandle(started.hThread);
  return StartedProcess(started.hProcess, started.dwProcessId);
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), id_(other.id_) {}

StartedProcess::~StartedProcess() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool StartedProcess::WaitForEnd(std::chrono::milliseconds wait) const {
  return WaitForSingleObject(handle_, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

}  // namespace station
