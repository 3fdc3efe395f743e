/*
 * Starts explorer.exe on a named desktop, moves the calling thread there and turns parts of its
 * screen into facts a test can check. Start has to succeed first, because the taskbar window it
 * finds is what the rectangle and icon queries measure. FindTrayIcons captures the right part of
 * that taskbar and asks the picture for whatever stands out from the background. A Screenshot
 * keeps its own copy of the pixels, so it can be examined or saved after the screen has changed.
 */
#include "tests/e2e/desktop.h"

#include <cstdio>
#include <map>

#include "tests/support/wait.h"
#include "tests/support/test_files.h"

const char TestDesktop::kName[] = "DewlarkE2E";

TestDesktop::TestDesktop() : taskbar(NULL) {}

TestDesktop::~TestDesktop() {
  Stop();
}

bool TestDesktop::Start(std::string* error) {
  // The size makes it a desktop of its own, drawn in one X window, with a taskbar.
  char command[128];
  std::snprintf(command, sizeof command, "explorer.exe /desktop=%s,1024x768", kName);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    *error = "explorer.exe could not be started";
    return false;
  }
  explorer.Adopt(started);
  // The process runs before its desktop exists, so opening the desktop by name is retried until it
  // works or the time is up.
  if (!WaitUntil(15000, [this] {
        desktop.Reset(OpenDesktopA(kName, 0, FALSE, GENERIC_ALL));
        return desktop.IsValid();
      })) {
    *error = "the desktop did not appear within 15 s";
    return false;
  }
  // SetThreadDesktop fails for a thread that already owns a window. It must come before the search
  // below, because FindWindowA looks only at the calling thread's desktop.
  if (!SetThreadDesktop(desktop.Get())) {
    *error = "the test thread could not move onto the desktop";
    return false;
  }
  if (!WaitUntil(15000, [this] { return (taskbar = FindWindowA("Shell_TrayWnd", NULL)) != NULL; })) {
    *error = "the desktop has no taskbar after 15 s";
    return false;
  }
  return true;
}

void TestDesktop::Stop() {
  if (explorer.IsValid()) {
    TerminateProcess(explorer.process.Get(), 0);
    // TerminateProcess returns before the process is gone, so this waits for the real end before
    // the handles are given up.
    WaitForSingleObject(explorer.process.Get(), 5000);
    explorer.Reset();
  }
  desktop.Reset();
  taskbar = NULL;
}

RECT TestDesktop::TaskbarRect() const {
  RECT rect = {0, 0, 0, 0};
  GetWindowRect(taskbar, &rect);
  return rect;
}

RECT TestDesktop::NotificationArea() const {
  RECT rect = TaskbarRect();
  // A taskbar from 0 to 1024 gives left = 1024 - 1024 / 4 = 768.
  rect.left = rect.right - (rect.right - rect.left) / 4;
  return rect;
}

bool TestDesktop::FindTrayIcons(RECT* icons) const {
  // A hidden window keeps its rectangle, and a capture there would show whatever else is on the
  // screen, so visibility is checked first.
  return IsTaskbarShown() && Screenshot::Capture(NotificationArea()).ForegroundArea(icons);
}

TestDesktop& SharedDesktop() {
  static TestDesktop desktop;
  return desktop;
}

void TestDesktopEnvironment::SetUp() {
  std::string error;
  ASSERT_TRUE(SharedDesktop().Start(&error)) << error;
}

void TestDesktopEnvironment::TearDown() {
  SharedDesktop().Stop();
}

// Copies by way of a memory bitmap whose bits can be read directly. An area without width or
// height, or a copy that fails, gives an empty Screenshot.
Screenshot Screenshot::Capture(const RECT& area) {
  Screenshot shot;
  shot.area = area;
  shot.width = area.right - area.left;
  shot.height = area.bottom - area.top;
  if (shot.width <= 0 || shot.height <= 0) return Screenshot();

  UniqueScreenDc screenDc(GetDC(NULL));
  HDC screen = screenDc.Get();
  UniqueMemoryDc memoryDc(CreateCompatibleDC(screen));
  HDC memory = memoryDc.Get();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = NULL;
  UniqueGdiObject bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0));
  bool copied = false;
  if (bitmap.IsValid()) {
    // The previous object is kept because the bitmap has to be selected out of the DC again before
    // it can be deleted.
    HGDIOBJ previous = SelectObject(memory, bitmap.Get());
    copied = BitBlt(memory, 0, 0, shot.width, shot.height, screen, area.left, area.top, SRCCOPY) != FALSE;
    // GDI may batch its calls, so the flush makes sure the copy has reached the bitmap before the
    // bits are read.
    GdiFlush();
    if (copied) {
      const std::uint32_t* source = static_cast<const std::uint32_t*>(bits);
      shot.pixels.assign(source, source + static_cast<std::size_t>(shot.width) * shot.height);
      // Clearing the unused top byte makes equal colours equal numbers, which the counting in
      // ForegroundArea relies on.
      for (std::uint32_t& pixel : shot.pixels) pixel &= 0x00FFFFFF;
    }
    SelectObject(memory, previous);
  }
  if (!copied) return Screenshot();
  return shot;
}

bool Screenshot::ForegroundArea(RECT* foreground) const {
  if (pixels.empty()) return false;
  std::map<std::uint32_t, int> counts;
  for (std::uint32_t pixel : pixels) ++counts[pixel];
  // Only a strictly larger count replaces the candidate, so on a tie the lowest colour value stays
  // the background.
  std::uint32_t background = counts.begin()->first;
  for (const auto& count : counts) {
    if (count.second > counts[background]) background = count.first;
  }
  // The edges start beyond the opposite sides, so the first foreground pixel sets all four. If
  // there is none, right stays -1.
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (Pixel(x, y) == background) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
    }
  }
  if (right < 0) return false;
  foreground->left = area.left + left;
  foreground->top = area.top + top;
  // The + 1 makes the edge exclusive, as usual for a RECT: columns 10 to 25 of an area that begins
  // at 768 give 778 and 794.
  foreground->right = area.left + right + 1;
  foreground->bottom = area.top + bottom + 1;
  return true;
}

int Screenshot::RedPixelCount() const {
  int count = 0;
  for (std::uint32_t pixel : pixels) {
    int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    // Each other channel must be below half of red: (200, 99, 99) counts, (200, 100, 0) does not.
    if (red >= 128 && green < red / 2 && blue < red / 2) ++count;
  }
  return count;
}

bool Screenshot::SaveBitmap(const std::string& path) const {
  if (pixels.empty()) return false;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 18 / 4 * 4
  // = 16.
  const int stride = (width * 3 + 3) / 4 * 4;
  std::vector<unsigned char> rows(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = &rows[static_cast<std::size_t>(height - 1 - y) * stride];  // bottom-up
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = Pixel(x, y);
      row[x * 3 + 0] = static_cast<unsigned char>(pixel & 0xFF);
      row[x * 3 + 1] = static_cast<unsigned char>((pixel >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<unsigned char>((pixel >> 16) & 0xFF);
    }
  }
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(rows.size());
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + header.biSizeImage;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(rows.data()), rows.size());
  return WriteWholeFile(path, bytes);
}

std::string ArtifactPath(const std::string& fileName) {
  char folder[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("DEWLARK_TEST_ARTIFACTS", folder, sizeof folder);
  // The length is 0 for an unset variable and the needed size for a value that does not fit. Both
  // fall back to the bare file name.
  if (length == 0 || length >= sizeof folder) return fileName;
  CreateDirectoryA(WindowsPathOf(folder).c_str(), NULL);
  return WindowsPathOf(folder) + "\\" + fileName;
}
