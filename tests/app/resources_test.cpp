// The resources as the program's module holds them: read back from the module, not from the .rc.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "res/resource.h"

namespace {

// Checks the dialog, menu, icons, version block and manifest by reading them from the running
// executable, so a resource that was never linked in fails here. JapaneseResource copies the raw
// bytes of the dialog, the icon group and the icon images. TemplateReader walks the dialog bytes
// in stored order, and Decode turns a checked icon image into pixels whose shape is then examined.
// The menu and the version block are read through the platform's own calls instead, and the
// manifest is searched as text. Size and count assertions come before the reads that depend on
// them.
const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN);

// The bytes of one resource in the Japanese language, or an empty vector.
std::vector<BYTE> JapaneseResource(LPCSTR type, LPCSTR name) {
  // The exact language is asked for, because the lookup without a language could settle for
  // another one and hide a missing Japanese resource.
  HRSRC found = FindResourceExA(NULL, type, name, kJapanese);
  if (found == NULL) return std::vector<BYTE>();
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(NULL, found)));
  return std::vector<BYTE>(data, data + SizeofResource(NULL, found));
}

// Reads an extended dialog template field by field, as the platform does.
class TemplateReader {
 public:
  // Only a reference to the bytes is kept, so the vector must outlive the reader.
  explicit TemplateReader(const std::vector<BYTE>& bytes) : bytes(bytes) {}

  BYTE Byte() { return Take<BYTE>(); }
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  short Short() { return Take<short>(); }
  // A text, or an ordinal shown as "#n".
  std::wstring TextOrOrdinal() {
    // A first word of 0xFFFF marks an ordinal in the word after it: FF FF 80 00 reads as "#128".
    // Otherwise the text runs up to a zero word, and an empty text is that single zero word.
    if (offset + 2 <= bytes.size() && bytes[offset] == 0xFF && bytes[offset + 1] == 0xFF) {
      offset += 2;
      return L"#" + std::to_wstring(Word());
    }
    std::wstring text;
    // A read past the end yields 0, which also stops this loop when the terminator is missing.
    for (WORD c = Word(); c != 0 && !failed; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
  // Rounds up to the next multiple of four, counted from the start of the template: 5, 6 and 7
  // become 8, while 8 stays. The result may lie past the end, which the next read reports as a
  // failure.
  void AlignToDword() { offset = (offset + 3) & ~static_cast<std::size_t>(3); }
  bool Failed() const { return failed; }

 private:
  // Once set, the failure flag stays set, so a caller can read many fields and ask once at the
  // end. A read that does not fit returns zero and leaves the offset alone. The copy by memcpy
  // allows a value to start at any offset.
  template <typename T>
  T Take() {
    T value = T();
    if (offset + sizeof(T) > bytes.size()) {
      failed = true;
      return value;
    }
    std::memcpy(&value, &bytes[offset], sizeof(T));
    offset += sizeof(T);
    return value;
  }

  const std::vector<BYTE>& bytes;
  std::size_t offset = 0;
  bool failed = false;
};

// The fields have no names in the template, only an order, so each read also moves on to the next
// field. Leaving one out or swapping two would shift all the later expectations.
TEST(Resources, TheDialogTemplateIsTheDesignedOne) {
  std::vector<BYTE> bytes = JapaneseResource(RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN));
  ASSERT_FALSE(bytes.empty()) << "no Japanese dialog 101";
  TemplateReader reader(bytes);

  EXPECT_EQ(1, reader.Word());       // version: an extended template
  EXPECT_EQ(0xFFFF, reader.Word());  // its signature
  EXPECT_EQ(0u, reader.Dword());     // help identifier
  EXPECT_EQ(0u, reader.Dword());     // extended style
  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS, not visible
  EXPECT_EQ(0x80C800C8u, reader.Dword());
  // Kept for the comparison with the expected table, which has to come before the first control is
  // read.
  const WORD controls = reader.Word();
  EXPECT_EQ(0, reader.Short());
  EXPECT_EQ(0, reader.Short());
  EXPECT_EQ(333, reader.Short());
  EXPECT_EQ(141, reader.Short());
  EXPECT_EQ(L"", reader.TextOrOrdinal());  // no menu
  EXPECT_EQ(L"", reader.TextOrOrdinal());  // the platform's dialog class
  EXPECT_EQ(L"USBRH Thermo-Hygrometer", reader.TextOrOrdinal());
  // The font fields from here to the face name are present only because the style above includes
  // DS_SETFONT.
  EXPECT_EQ(8, reader.Word());    // points
  EXPECT_EQ(400, reader.Word());  // weight
  EXPECT_EQ(0, reader.Byte());    // not italic
  EXPECT_EQ(1, reader.Byte());    // character set
  EXPECT_EQ(L"MS Shell Dlg", reader.TextOrOrdinal());

  struct Control {
    const wchar_t* className;  // "#128" button, "#129" edit, "#130" static
    DWORD id;
    const wchar_t* text;
    short x, y, width, height;
    DWORD style;
  };
  // Listed in template order, which is also the tab order. The labels share the identifier
  // 0xFFFFFFFF, compared as a full 32-bit value. The doubled ampersand is how a static control is
  // told to show a single one.
  const Control expected[] = {
      {L"#128", IDOK, L"OK", 221, 120, 50, 14, 0x50010001},
      {L"#128", IDCANCEL, L"\u30AD\u30E3\u30F3\u30BB\u30EB", 276, 120, 50, 14, 0x50010000},
      {L"#130", IDC_STATUS, L"Status", 7, 7, 319, 30, 0x50020000},
      {L"#130", 0xFFFFFFFF, L"Output File:", 7, 48, 39, 8, 0x50020000},
      {L"#129", IDC_OUTPUT_FILE, L"", 23, 58, 303, 12, 0x50810080},
      {L"#130", 0xFFFFFFFF, L"Output URL:", 7, 75, 45, 11, 0x50020000},
      {L"#129", IDC_OUTPUT_URL, L"", 47, 85, 183, 12, 0x50810080},
      {L"#130", 0xFFFFFFFF, L"http://", 24, 87, 22, 8, 0x50020000},
      {L"#130", 0xFFFFFFFF, L"?temp=xx.xx&&humid=xx.xx", 232, 87, 92, 8, 0x50020000},
  };
  // The loop reads as many controls as the table has, so a different count would leave controls
  // unread or run past the end.
  ASSERT_EQ(sizeof expected / sizeof expected[0], controls);
  for (const Control& control : expected) {
    SCOPED_TRACE(std::string(control.text, control.text + wcslen(control.text)).c_str());
    // Each control starts on a DWORD boundary, but the texts before it can end two bytes short of
    // one. Without this step the fields would be read from the padding.
    reader.AlignToDword();
    EXPECT_EQ(0u, reader.Dword());  // help identifier
    EXPECT_EQ(0u, reader.Dword());  // extended style
    EXPECT_EQ(control.style, reader.Dword());
    EXPECT_EQ(control.x, reader.Short());
    EXPECT_EQ(control.y, reader.Short());
    EXPECT_EQ(control.width, reader.Short());
    EXPECT_EQ(control.height, reader.Short());
    EXPECT_EQ(control.id, reader.Dword());
    EXPECT_EQ(control.className, reader.TextOrOrdinal());
    EXPECT_EQ(control.text, reader.TextOrOrdinal());
    EXPECT_EQ(0, reader.Word());  // no creation data
  }
  // Reads past the end return zero, which would satisfy the expectations of zero, so running out
  // of bytes has to be checked separately.
  ASSERT_FALSE(reader.Failed()) << "the template ends early";
}

TEST(Resources, TheMenuHoldsThreePlainCommandsInOrder) {
  // LoadMenuA takes no language, so the Japanese menu is looked up on its own first.
  ASSERT_FALSE(JapaneseResource(RT_MENU, "POPUPMENU").empty()) << "no Japanese menu";
  UniqueMenu loaded(LoadMenuA(GetModuleHandleA(NULL), "POPUPMENU"));
  ASSERT_TRUE(loaded.IsValid());
  HMENU menu = loaded.Get();
  ASSERT_EQ(1, GetMenuItemCount(menu));
  char text[64] = "";
  GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ("Popup", text);

  // A loaded menu is a menu bar, so the commands sit one level down, under its single "Popup"
  // entry. This handle belongs to the loaded menu and must not be destroyed separately.
  HMENU commands = GetSubMenu(menu, 0);
  struct Item {
    const char* text;
    UINT command;
  };
  const Item expected[] = {
      {"Monitor and Settings", IDM_MONITOR_AND_SETTINGS}, {"About", IDM_ABOUT}, {"Exit", IDM_EXIT}};
  ASSERT_EQ(3, GetMenuItemCount(commands));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].text);
    MENUITEMINFOA info;
    // Filled in anew for each item, because the call replaces cch with the length of the text it
    // returned.
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = sizeof text;
    ASSERT_TRUE(GetMenuItemInfoA(commands, i, TRUE, &info));
    EXPECT_STREQ(expected[i].text, text);  // no mnemonic either
    EXPECT_EQ(expected[i].command, info.wID);
    EXPECT_EQ(static_cast<UINT>(MFT_STRING), info.fType);    // no separator
    EXPECT_EQ(static_cast<UINT>(MFS_ENABLED), info.fState);  // not greyed, checked or default
    EXPECT_TRUE(info.hSubMenu == NULL);
  }
}

#pragma pack(push, 2)
// Packed to two bytes to match the stored layout of 14 bytes. With default alignment the structure
// would take 16, and the second entry would be read from the wrong place.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// One 4-bit icon image decoded: a palette colour per pixel, or transparent.
struct IconPixels {
  // Pixels are stored row by row from the top left, so (x, y) is at y * size + x. In a 16-pixel
  // icon, (3, 2) is element 35.
  int size;
  std::vector<bool> transparent;
  std::vector<COLORREF> colour;
  bool Transparent(int x, int y) const { return transparent[y * size + x]; }
  // Accepts both the dark red (128, 0, 0) and the bright red (255, 0, 0). Transparent pixels also
  // have a palette colour, so each colour test rules them out first.
  bool Red(int x, int y) const {
    COLORREF c = colour[y * size + x];
    return !Transparent(x, y) && GetRValue(c) >= 0x80 && GetGValue(c) == 0 && GetBValue(c) == 0;
  }
  bool White(int x, int y) const { return !Transparent(x, y) && colour[y * size + x] == RGB(255, 255, 255); }
  bool Dark(int x, int y) const {
    COLORREF c = colour[y * size + x];
    return !Transparent(x, y) && GetRValue(c) < 0x80 && GetGValue(c) < 0x80 && GetBValue(c) < 0x80;
  }
};

// Expects a 4-bit image whose length the caller has already checked, since nothing here tests the
// bounds. The header is followed by 16 palette entries of four bytes, the colour rows and then the
// mask rows.
IconPixels Decode(const std::vector<BYTE>& image, int size) {
  IconPixels pixels = {size, std::vector<bool>(size * size), std::vector<COLORREF>(size * size)};
  BITMAPINFOHEADER header;
  std::memcpy(&header, &image[0], sizeof header);
  const BYTE* palette = &image[header.biSize];
  const BYTE* colourBits = palette + 16 * 4;
  // Rows are padded to whole DWORDs. At size 16 a colour row takes 8 bytes and a mask row 4; at
  // size 32 they take 16 and 4.
  const int colourStride = ((size * 4 + 31) / 32) * 4;
  const BYTE* maskBits = colourBits + colourStride * size;
  const int maskStride = ((size + 31) / 32) * 4;
  for (int y = 0; y < size; ++y) {
    const int row = size - 1 - y;  // both bitmaps are stored bottom-up
    for (int x = 0; x < size; ++x) {
      BYTE pair = colourBits[row * colourStride + x / 2];
      // Two pixels share a byte, with the left one in the high half.
      int index = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
      const BYTE* entry = palette + index * 4;
      // Palette entries are stored as blue, green, red, so the order is turned round for RGB.
      pixels.colour[y * size + x] = RGB(entry[2], entry[1], entry[0]);
      // The leftmost pixel is the highest bit, and a set bit means transparent. For x = 10 this is
      // byte 1 shifted right by 5.
      pixels.transparent[y * size + x] = (maskBits[row * maskStride + x / 8] >> (7 - x % 8)) & 1;
    }
  }
  return pixels;
}

int CountRed(const IconPixels& pixels, int y) {
  int count = 0;
  for (int x = 0; x < pixels.size; ++x) count += pixels.Red(x, y) ? 1 : 0;
  return count;
}

TEST(Resources, TheIconIsARedThermometerOutlinedInWhiteAtBothSizes) {
  std::vector<BYTE> group = JapaneseResource(RT_GROUP_ICON, "IDI_APP");
  // The entries follow a six-byte header whose last word is their count, so two of them need at
  // least 34 bytes.
  ASSERT_GE(group.size(), 6u + 2 * sizeof(IconGroupEntry)) << "no Japanese icon group";
  WORD count = 0;
  std::memcpy(&count, &group[4], sizeof count);
  ASSERT_EQ(2, count);

  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    IconGroupEntry entry;
    std::memcpy(&entry, &group[6 + i * sizeof entry], sizeof entry);
    const int size = entry.width;
    SCOPED_TRACE(size);
    sizes.push_back(size);
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(16, entry.colours);
    EXPECT_EQ(4, entry.bitCount);

    // The group entry holds only the identifier of its image, which is a resource of its own.
    std::vector<BYTE> image = JapaneseResource(RT_ICON, MAKEINTRESOURCEA(entry.id));
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, &image[0], sizeof header);
    EXPECT_EQ(size, header.biWidth);
    EXPECT_EQ(2 * size, header.biHeight);  // the colours and the mask
    ASSERT_EQ(4, header.biBitCount);
    const std::size_t colourBytes = ((size * 4 + 31) / 32) * 4 * size;
    const std::size_t maskBytes = ((size + 31) / 32) * 4 * size;
    // With a 40-byte header this makes 40 + 64 + 128 + 64 = 296 bytes at size 16, and 744 at size
    // 32. Decode relies on this length.
    ASSERT_EQ(header.biSize + 16 * 4 + colourBytes + maskBytes, image.size());

    IconPixels pixels = Decode(image, size);
    // Transparent around the picture.
    EXPECT_TRUE(pixels.Transparent(0, 0));
    EXPECT_TRUE(pixels.Transparent(size - 1, 0));
    EXPECT_TRUE(pixels.Transparent(0, size - 1));
    EXPECT_TRUE(pixels.Transparent(size - 1, size - 1));
    // Upright: a narrow red column in the middle, a wider red bulb below it.
    const int column = size / 3;
    // Both rows scale with the icon: 5 and 12 at size 16, 10 and 24 at size 32.
    const int bulb = size * 3 / 4;
    EXPECT_TRUE(pixels.Red(size / 2, column));
    EXPECT_TRUE(pixels.Red(size / 2, bulb));
    EXPECT_GE(CountRed(pixels, bulb), 2 * CountRed(pixels, column));
    // In a glass tube that stands out on light and dark taskbars alike: left of the column's red
    // comes the white glass, then a dark edge, then the transparent background.
    int x = size / 2;
    while (x > 0 && pixels.Red(x, column)) --x;
    // The loop above stops on the first pixel that is not red, so x now stands on the glass. Each
    // later loop starts where the one before it stopped, which checks the order of the bands
    // without fixing their widths.
    EXPECT_TRUE(pixels.White(x, column));
    while (x > 0 && pixels.White(x, column)) --x;
    EXPECT_TRUE(pixels.Dark(x, column));
    while (x > 0 && pixels.Dark(x, column)) --x;
    EXPECT_TRUE(pixels.Transparent(x, column));
  }
  // Compares the order of the entries as well as the sizes.
  EXPECT_EQ((std::vector<int>{16, 32}), sizes);
}

// Looks in the table for US English with Unicode text. A missing entry gives an empty string, so
// the comparison fails with a readable message. The returned string is a copy and does not depend
// on the block.
std::string VersionString(const std::vector<BYTE>& block, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(&block[0], path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
    return "";
  return value;
}

TEST(Resources, TheVersionBlockAndTheManifestDescribeTheProgram) {
  char path[MAX_PATH];
  GetModuleFileNameA(NULL, path, sizeof path);
  DWORD size = GetFileVersionInfoSizeA(path, NULL);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, &block[0]));
  EXPECT_EQ("Dewlark", VersionString(block, "ProductName"));
  // The version is the one the build sets.
  EXPECT_EQ(DEWLARK_TEST_PROJECT_VERSION, VersionString(block, "ProductVersion"));
  EXPECT_EQ(DEWLARK_TEST_PROJECT_VERSION, VersionString(block, "FileVersion"));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path yields the fixed binary part of the block, which is stored apart from the
  // strings and could disagree with them.
  ASSERT_TRUE(VerQueryValueA(&block[0], "\\", reinterpret_cast<void**>(&fixed), &length));
  char numbers[64];
  // Each half of a DWORD holds one part of the version: 0x00010002 and 0x00030004 give "1.2.3".
  // The fourth part is not compared.
  std::snprintf(numbers, sizeof numbers, "%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(fixed->dwProductVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed->dwProductVersionMS)),
                static_cast<unsigned long>(HIWORD(fixed->dwProductVersionLS)));
  EXPECT_STREQ(DEWLARK_TEST_PROJECT_VERSION, numbers);

  HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(1), RT_MANIFEST);
  ASSERT_TRUE(found != NULL);
  const char* text = static_cast<const char*>(LockResource(LoadResource(NULL, found)));
  // Resource data has no terminating zero, so the length has to come from the resource size.
  std::string manifest(text, SizeofResource(NULL, found));
  const char* required[] = {
      "level=\"asInvoker\"",
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
  };
  for (const char* piece : required) EXPECT_NE(std::string::npos, manifest.find(piece)) << piece;
}

}  // namespace
