#include "tests/support/test_files.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "tests/support/test_handles.h"

std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (std::string::size_type i = 0; i < path.size(); ++i) {
    if (path[i] == '/') path[i] = '\\';
  }
  return path;
}

std::string UnixPathOf(const std::string& windowsPath) {
  typedef char*(CDECL * UnixFileName)(LPCWSTR);
  // Wine's kernel32 exports this function and Windows' own does not, so there the result is an
  // empty string.
  FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (found == NULL) return std::string();
  UnixFileName unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(found));
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH) == 0) return std::string();
  char* name = unixFileName(wide);  // the caller frees it from the process heap
  if (name == NULL) return std::string();
  std::string unixPath = name;
  HeapFree(GetProcessHeap(), 0, name);
  return unixPath;
}

std::string SimulatorFolder() {
  return WindowsPathOf(DEWLARK_SIMULATOR_DIR_UNIX) + "\\";
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  UniqueFind search(FindFirstFileA((folder + "\\*").c_str(), &found));
  if (!search.IsValid()) return names;
  // FindFirstFileA has already filled `found` with the first entry, so the body runs before the
  // search advances.
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search.Get(), &found));
  return names;
}

void RemoveTree(const std::string& folder) {
  // The list is complete and its search handle closed before the first deletion, so removing
  // entries cannot disturb the enumeration.
  for (const std::string& name : FolderEntries(folder)) {
    std::string child = folder + "\\" + name;
    DWORD attributes = GetFileAttributesA(child.c_str());
    // DeleteFileA refuses a read-only file, hence the reset; the attributes were read beforehand
    // because the directory test below needs the original ones.
    SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      RemoveTree(child);
    } else {
      DeleteFileA(child.c_str());
    }
  }
  RemoveDirectoryA(folder.c_str());
}

TempFolder::TempFolder() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  static LONG counter = 0;  // unique names within one test program
  for (;;) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%sdewlark-test-%lu-%ld", base, GetCurrentProcessId(),
                  static_cast<long>(InterlockedIncrement(&counter)));
    // Creation fails when the name is taken, for instance by a folder left from an earlier process
    // with the same id; the next round then tries a higher number, as -2 after -1.
    if (CreateDirectoryA(name, NULL)) {
      path = name;
      return;
    }
  }
}

TempFolder::~TempFolder() {
  RemoveTree(path);
}

std::string ReadWholeFile(const std::string& path) {
  // Sharing for writing and deletion lets a file be read while another handle still has it open
  // for writing.
  UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return std::string();
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file.Get(), chunk, sizeof chunk, &got, NULL) && got > 0) bytes.append(chunk, got);
  return bytes;
}

bool FileExists(const std::string& path) {
  // True for a folder as well as a file.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  UniqueFile file(
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
  // A write that stored fewer bytes than asked counts as a failure, though CREATE_ALWAYS has
  // already discarded the old content.
  return ok && written == bytes.size();
}

std::size_t CountLines(const std::string& path) {
  UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return 0;
  std::size_t lines = 0;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, NULL) && read > 0) {
    for (DWORD i = 0; i < read; ++i) lines += buffer[i] == '\n';
  }
  return lines;
}

std::string SavedRecordsPath() {
  char localAppData[MAX_PATH] = "";
  if (SHGetFolderPathA(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, localAppData) != S_OK) return "";
  return std::string(localAppData) + "\\Dewlark\\kept-records.csv";
}
