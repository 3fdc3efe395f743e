#include "system/standard_streams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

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
  bool background = GetEnvironmentVariableA(kBackgroundVariable, nullptr, 0) != 0;
  if (!background && (!outValid || !errorValid) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    // The C runtime's streams were set up without a handle at start: reopened on the console
    // now. The FILE* returned is the stream itself, which the runtime closes at exit.
    if (!outValid && std::freopen("CONOUT$", "w", stdout) != nullptr) std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    if (!errorValid && std::freopen("CONOUT$", "w", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
  // The same bytes as on Linux: a line ends in LF, which consoles show as well, rather than the
  // C runtime's CR LF, so that what reads the output (a script, the installer) splits it alike
  // on both systems, and a report path printed by add is the path and nothing more.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace station
