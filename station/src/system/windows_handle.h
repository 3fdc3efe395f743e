#pragma once
// The one owner of a Windows kernel handle (a process, for instance): closed with its owner,
// never copied. Null stands for none, as OpenProcess returns it.

#include <windows.h>

namespace station {

class WindowsHandle {
 public:
  explicit WindowsHandle(HANDLE handle) : handle_(handle) {}
  ~WindowsHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  WindowsHandle(const WindowsHandle&) = delete;
  WindowsHandle& operator=(const WindowsHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace station
