/*
 * Turns broken-down local times, and stamps written as text, into single tick counts that can be
 * compared and subtracted; a count of 0 stands for a time that could not be converted.
 */
#include "tests/e2e/time_stamps.h"

#include <cctype>

LocalTicks TicksOf(const SYSTEMTIME& time) {
  FILETIME file;
  if (!SystemTimeToFileTime(&time, &file)) return 0;
  return (static_cast<LocalTicks>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

LocalTicks LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return TicksOf(now);
}

LocalTicks StartOfMinute(LocalTicks ticks) {
  // The count starts at a midnight, so whole minutes are exact multiples of 600,000,000 ticks.
  return ticks - ticks % (60 * kTicksPerSecond);
}

bool ParseTimeStamp(const std::string& text, LocalTicks* ticks) {
  static const char kPattern[] = "0000/00/00 00:00:00";
  if (text.size() != sizeof kPattern - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // A '0' in the pattern accepts any digit; the separators must match exactly.
    if (kPattern[i] == '0' ? !digit : text[i] != kPattern[i]) return false;
  }
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(std::stoi(text.substr(0, 4)));
  time.wMonth = static_cast<WORD>(std::stoi(text.substr(5, 2)));
  time.wDay = static_cast<WORD>(std::stoi(text.substr(8, 2)));
  time.wHour = static_cast<WORD>(std::stoi(text.substr(11, 2)));
  time.wMinute = static_cast<WORD>(std::stoi(text.substr(14, 2)));
  time.wSecond = static_cast<WORD>(std::stoi(text.substr(17, 2)));
  *ticks = TicksOf(time);
  // An impossible date such as 2023/02/30 passes the pattern but converts to 0, so it fails here.
  return *ticks != 0;
}
