/*
 * Starts programs for tests with a chosen environment, folder and desktop, and builds the two
 * inputs such tests need: an environment block with a changed PATH, and a SYSTEMTIME with given
 * fields. The block from EnvironmentWithPathFirst can go straight into StartChildProcess.
 */
#include "tests/support/child_process.h"

#include <cstring>
#include <vector>

bool StartChildProcess(const std::string& commandLine, const std::string* environment, const std::string& folder,
                       const char* desktop, PROCESS_INFORMATION* started) {
  // CreateProcessA may write into the command line and the desktop name: both are copied.
  std::vector<char> command(commandLine.begin(), commandLine.end());
  command.push_back('\0');
  std::vector<char> desktopName;
  // The extra 1 copies the terminating zero along with the name.
  if (desktop != NULL) desktopName.assign(desktop, desktop + lstrlenA(desktop) + 1);
  std::vector<char> block;
  // Copied by length, because the block holds a zero after each entry and a text copy would stop
  // at the first.
  if (environment != NULL) block.assign(environment->begin(), environment->end());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop != NULL ? desktopName.data() : NULL;
  *started = PROCESS_INFORMATION();
  if (CreateProcessA(NULL, command.data(), NULL, NULL, FALSE, 0, environment != NULL ? block.data() : NULL,
                     folder.empty() ? NULL : folder.c_str(), &startup, started)) {
    return true;
  }
  *started = PROCESS_INFORMATION();
  return false;
}

std::string EnvironmentWithPathFirst(const std::string& folder) {
  std::string block;
  bool pathSeen = false;
  LPCH strings = GetEnvironmentStringsA();
  // Each step skips one entry and its zero; an empty entry marks the end of the block.
  for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
    std::string text = entry;
    // The name is compared without regard to case, as Windows often spells it "Path". The "="
    // keeps PATHEXT out. With folder "D:\m", "Path=C:\w" becomes "PATH=D:\m;C:\w".
    if (text.size() >= 5 &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), 5, "PATH=", 5) == CSTR_EQUAL) {
      text = "PATH=" + folder + ";" + text.substr(5);
      pathSeen = true;
    }
    block += text;
    block += '\0';
  }
  FreeEnvironmentStringsA(strings);
  if (!pathSeen) {
    block += "PATH=" + folder;
    block += '\0';
  }
  // A second zero after the last entry ends the block.
  block += '\0';
  return block;
}

SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second, int dayOfWeek,
                          int milliseconds) {
  SYSTEMTIME t = {};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  t.wDayOfWeek = static_cast<WORD>(dayOfWeek);
  t.wMilliseconds = static_cast<WORD>(milliseconds);
  return t;
}
