#ifndef DEWLARK_COMMON_UNIQUE_HANDLE_H
#define DEWLARK_COMMON_UNIQUE_HANDLE_H

// One move-only owner per kind of platform handle. Each closes its handle on every path out of
// the scope that opened it, so no caller writes a cleanup chain by hand.

#include <winsock2.h>
#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueHandle {
 public:
  typedef typename Traits::Handle Handle;

  UniqueHandle() : handle(Traits::Invalid()) {}
  explicit UniqueHandle(Handle owned) : handle(owned) {}
  ~UniqueHandle() { Reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  UniqueHandle(UniqueHandle&& other) noexcept : handle(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  bool IsValid() const { return Traits::IsValid(handle); }
  Handle Get() const { return handle; }

  // Gives up ownership: the caller closes the handle.
  Handle Release() {
    Handle released = handle;
    handle = Traits::Invalid();
    return released;
  }

  void Reset(Handle owned = Traits::Invalid()) {
    if (Traits::IsValid(handle)) Traits::Close(handle);
    handle = owned;
  }

 private:
  Handle handle;
};

// A kernel object's handle (a file, an event, a process) is "no handle" both as null and as
// INVALID_HANDLE_VALUE: CreateFileA fails with the second, most other calls with the first.
struct KernelHandleTraits {
  typedef HANDLE Handle;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != NULL && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};

struct RegistryKeyTraits {
  typedef HKEY Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { RegCloseKey(h); }
};

struct SocketTraits {
  typedef SOCKET Handle;
  static Handle Invalid() { return INVALID_SOCKET; }
  static bool IsValid(Handle h) { return h != INVALID_SOCKET; }
  static void Close(Handle h) { closesocket(h); }
};

struct MenuTraits {
  typedef HMENU Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { DestroyMenu(h); }
};

typedef UniqueHandle<KernelHandleTraits> UniqueKernelHandle;
// The same owner, named for the file that it holds where it holds one.
typedef UniqueKernelHandle UniqueFile;
typedef UniqueHandle<RegistryKeyTraits> UniqueRegistryKey;
typedef UniqueHandle<SocketTraits> UniqueSocket;
typedef UniqueHandle<MenuTraits> UniqueMenu;

#endif
