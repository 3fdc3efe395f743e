// The zone files of Windows, which has no IANA database of its own: the `zoneinfo` folder beside
// the program (the build machine's zone files, shipped with it), and Windows' own zone mapped to
// its IANA name. ANSI calls, as the rest of the program's.
#include <windows.h>

#include <cstdlib>
#include <utility>

#include "core/windows_zones.h"
#include "system/zone_files.h"

namespace station {

namespace {

// The one owner of a file handle; "none" is INVALID_HANDLE_VALUE, as CreateFileA gives it.
class ZoneFileHandle {
 public:
  explicit ZoneFileHandle(HANDLE handle) : handle_(handle) {}
  ~ZoneFileHandle() {
    if (IsOpen()) CloseHandle(handle_);
  }
  ZoneFileHandle(const ZoneFileHandle&) = delete;
  ZoneFileHandle& operator=(const ZoneFileHandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Windows' text for an error, without the line end it comes with.
std::string ErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call takes the address of the pointer it fills, which
  // LocalFree frees.
  DWORD length = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
  if (result.empty()) result = "Windows error " + std::to_string(error);
  return result;
}

// The zone folder, with its final backslash: `zoneinfo` in the program's own folder, wherever it
// was installed. nullopt, with the reason, when Windows does not tell where the program is.
std::optional<std::string> ZoneFolder(std::string& reason) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      reason = "cannot find the program's folder: " + ErrorText(GetLastError());
      return std::nullopt;
    }
    // A path that filled the buffer may have been cut: read again into a larger one.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) {
      reason = "cannot find the program's folder: its path is too long";
      return std::nullopt;
    }
    path.resize(path.size() * 2);
  }
  path.erase(path.find_last_of('\\') + 1);
  return path + "zoneinfo\\";
}

}  // namespace

std::variant<TimeZone, std::string> ReadZoneFile(const std::string& name) {
  if (NamesWindowsDevice(name)) return std::string("no such zone");
  std::string reason;
  auto folder = ZoneFolder(reason);
  if (!folder) return reason;
  std::string path = *std::move(folder);
  for (char c : name) path += c == '/' ? '\\' : c;
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that "Europe" is told apart from a missing
  // zone, as on Linux.
  ZoneFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsOpen()) {
    DWORD error = GetLastError();
    // A part of the name below a file ("Europe/Berlin/Mitte") gives a path not found.
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
                   error == ERROR_INVALID_NAME;
    return missing ? std::string("no such zone") : ErrorText(error);
  }
  // Whatever else is no disk file (a device under a name not known above) is not read.
  ZoneFileKind kind = ZoneFileKind::kOther;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file.Get()) == FILE_TYPE_DISK) {
    if (!GetFileInformationByHandle(file.Get(), &information)) return ErrorText(GetLastError());
    kind = information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? ZoneFileKind::kFolder : ZoneFileKind::kFile;
  }
  std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (auto problem = ZoneFileProblem(kind, size)) return *std::move(problem);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
      return ErrorText(GetLastError());
    }
    if (got == 0) break;  // shorter than it was: what is there is parsed
    done += got;
  }
  bytes.resize(done);
  return ZoneFromBytes(bytes);
}

TimeZone LocalZone(std::string& name) {
  std::optional<std::string_view> tz;
  if (const char* value = std::getenv("TZ")) tz = value;
  // The key name is the zone's name in the registry ("W. Europe Standard Time"), the same in every
  // language of Windows, unlike the display names.
  std::optional<WindowsZoneSetting> windows;
  DYNAMIC_TIME_ZONE_INFORMATION information{};
  if (GetDynamicTimeZoneInformation(&information) != TIME_ZONE_ID_INVALID) {
    WindowsZoneSetting setting;
    // Bounded by the array as well: a key of its full length has no terminating zero.
    for (WCHAR c : information.TimeZoneKeyName) {
      if (c == L'\0') break;
      setting.key += c < 0x80 ? static_cast<char>(c) : '?';  // the keys are ASCII; any other is none of the table's
    }
    // With "Adjust for daylight saving time automatically" off, Windows disables the zone's
    // dynamic rules and gives no date for daylight saving time (a month of 0).
    setting.daylightSavingOff = information.DynamicDaylightTimeDisabled && information.DaylightDate.wMonth == 0;
    setting.biasMinutes = static_cast<int>(information.Bias);
    windows = std::move(setting);
  }
  return LocalZoneOfWindows(tz, windows, LoadZone, name);
}

}  // namespace station
