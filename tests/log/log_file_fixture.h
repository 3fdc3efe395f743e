#ifndef DEWLARK_TESTS_LOG_LOG_FILE_FIXTURE_H
#define DEWLARK_TESTS_LOG_LOG_FILE_FIXTURE_H

// What the log file tests share: a MainDialogBox whose log setting they set, minutes to write,
// and the lines those minutes must give.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/main_dialog_box.h"
#include "tests/support/main_dialog_box_probe.h"
#include "tests/support/test_files.h"

// Minute `i` after 2024/07/01 00:00; it is written with the temperature i and the humidity 50.
inline SYSTEMTIME MinuteStamp(int i) {
  SYSTEMTIME t = {};
  t.wYear = 2024;
  t.wMonth = 7;
  t.wDay = static_cast<WORD>(1 + i / 1440);
  t.wHour = static_cast<WORD>(i / 60 % 24);
  t.wMinute = static_cast<WORD>(i % 60);
  return t;
}

// The lines that minutes first .. first + count - 1 must give, spelled out here apart from the
// program's own format.
inline std::string Lines(int first, int count) {
  std::string lines;
  for (int i = first; i < first + count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "2024/07/%02d %02d:%02d:00,%d.000000,50.000000\r\n", 1 + i / 1440, i / 60 % 24,
                  i % 60, i);
    lines += line;
  }
  return lines;
}

class LogFileTest : public testing::Test {
 protected:
  LogFileTest() : box(GetModuleHandleA(NULL), devices) {}

  void SetPath(const std::string& path) { MainDialogBoxProbe::OutputFilename(box) = path; }
  void WriteMinute(int i) { box.WriteLogRecord(MinuteStamp(i), i, 50.0); }
  std::size_t Kept() const { return MainDialogBoxProbe::Backlog(box).Size(); }

  TempFolder folder;
  DeviceList devices;
  MainDialogBox box;
};

#endif
