#ifndef DEWLARK_TESTS_E2E_DESKTOP_H
#define DEWLARK_TESTS_E2E_DESKTOP_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_handles.h"

// A desktop of Wine's own with a taskbar, private to one test program. Without a taskbar Wine
// shows tray icons in a bare window of its X11 driver, which is not what a person sees on
// Windows; on this desktop explorer.exe draws a taskbar with the notification area at its right
// end, as Windows does. Unlike Windows, Wine shows that taskbar only while it has something on
// it (an icon, or a button for a shown window). The calling thread is moved onto the desktop, so
// that FindWindowA, EnumWindows and the screen capture see the programs started there.
class TestDesktop {
 public:
  static const char kName[];

  TestDesktop();
  ~TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  // Starts the desktop's explorer.exe and waits for the desktop and its taskbar. The calling
  // thread must not own a window yet. On failure `error` says what went wrong.
  bool Start(std::string* error);
  // Ends the explorer.exe that Start began.
  void Stop();

  HWND Taskbar() const { return taskbar; }
  bool IsTaskbarShown() const { return IsWindowVisible(taskbar) != FALSE; }
  RECT TaskbarRect() const;
  // The part of the taskbar where the notification area's icons appear: its right quarter, away
  // from the start button and the buttons of shown windows.
  RECT NotificationArea() const;
  // Where the notification area shows anything but its background, as a person sees it; false
  // when it shows nothing (or the taskbar is hidden).
  bool FindTrayIcons(RECT* icons) const;

 private:
  UniqueProcess explorer;
  UniqueDesktop desktop;
  HWND taskbar;
};

// The desktop that every case of the test program runs on, started before the first case.
TestDesktop& SharedDesktop();

// Starts SharedDesktop() before the first case and stops it after the last. Each test program
// registers it with testing::AddGlobalTestEnvironment.
class TestDesktopEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// A picture of part of the screen, as a person would see it, 32 bits per pixel (0x00RRGGBB).
class Screenshot {
 public:
  // Copies `area` (screen coordinates) from the screen.
  static Screenshot Capture(const RECT& area);

  int Width() const { return width; }
  int Height() const { return height; }
  std::uint32_t Pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool IsEmpty() const { return pixels.empty(); }

  // The smallest rectangle (in screen coordinates) around the pixels that differ from the most
  // common colour, the background; false when every pixel has that colour.
  bool ForegroundArea(RECT* foreground) const;
  // How many pixels are mostly red: the colour of Dewlark's thermometer.
  int RedPixelCount() const;

  // A 24-bit BMP file.
  bool SaveBitmap(const std::string& path) const;

 private:
  RECT area = {0, 0, 0, 0};
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Where a test writes a file for people to look at: the folder DEWLARK_TEST_ARTIFACTS names (as
// a Windows path), or the current folder when it is not set.
std::string ArtifactPath(const std::string& fileName);

#endif
