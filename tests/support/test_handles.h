#ifndef DEWLARK_TESTS_SUPPORT_TEST_HANDLES_H
#define DEWLARK_TESTS_SUPPORT_TEST_HANDLES_H

// Owners for the kinds of handle that only the tests open, built on the program's own
// UniqueHandle, so that an assertion that returns early leaves no search, window, desktop,
// drawing object, library or process handle behind. Without GoogleTest.

#include <windows.h>

#include "common/unique_handle.h"

struct FindHandleTraits {
  typedef HANDLE Handle;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != NULL && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { FindClose(h); }
};

// A window this test made; it may have been destroyed by its own code already.
struct WindowTraits {
  typedef HWND Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) {
    if (IsWindow(h)) DestroyWindow(h);
  }
};

struct DesktopTraits {
  typedef HDESK Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { CloseDesktop(h); }
};

struct GdiObjectTraits {
  typedef HGDIOBJ Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { DeleteObject(h); }
};

// A device context made by CreateCompatibleDC.
struct MemoryDcTraits {
  typedef HDC Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { DeleteDC(h); }
};

// The whole screen's device context, from GetDC(NULL).
struct ScreenDcTraits {
  typedef HDC Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { ReleaseDC(NULL, h); }
};

struct ModuleTraits {
  typedef HMODULE Handle;
  static Handle Invalid() { return NULL; }
  static bool IsValid(Handle h) { return h != NULL; }
  static void Close(Handle h) { FreeLibrary(h); }
};

typedef UniqueHandle<FindHandleTraits> UniqueFind;
typedef UniqueHandle<WindowTraits> UniqueWindow;
typedef UniqueHandle<DesktopTraits> UniqueDesktop;
typedef UniqueHandle<GdiObjectTraits> UniqueGdiObject;
typedef UniqueHandle<MemoryDcTraits> UniqueMemoryDc;
typedef UniqueHandle<ScreenDcTraits> UniqueScreenDc;
typedef UniqueHandle<ModuleTraits> UniqueModule;

// Both handles that CreateProcessA gives, each closed by its owner. Closing them does not end the
// process; whoever started it decides whether to wait for it or to end it.
struct UniqueProcess {
  UniqueKernelHandle process;
  UniqueKernelHandle thread;
  DWORD id = 0;
  DWORD threadId = 0;

  void Adopt(const PROCESS_INFORMATION& started) {
    process.Reset(started.hProcess);
    thread.Reset(started.hThread);
    id = started.dwProcessId;
    threadId = started.dwThreadId;
  }
  void Reset() { Adopt(PROCESS_INFORMATION()); }
  bool IsValid() const { return process.IsValid(); }
};

#endif
