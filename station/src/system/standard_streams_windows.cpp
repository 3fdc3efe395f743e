#include "system/standard_streams.h"

#include <windows.h>

#include <cstdio>

namespace station {

namespace {

bool IsValid(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

// Handles inherited (a redirection, a pipe, Wine's own console) are kept as they are; only the
// ones missing are taken from the parent's console, when it has one.
void PrepareStandardStreams() {
  bool outValid = IsValid(GetStdHandle(STD_OUTPUT_HANDLE));
  bool errorValid = IsValid(GetStdHandle(STD_ERROR_HANDLE));
  if (outValid && errorValid) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C runtime's streams were set up without a handle at start: reopened on the console now.
  // The FILE* returned is the stream itself, which the runtime closes at exit.
  if (!outValid && std::freopen("CONOUT$", "w", stdout) != nullptr) std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  if (!errorValid && std::freopen("CONOUT$", "w", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace station
