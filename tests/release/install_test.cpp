// The release's installer, used as a person uses it: run silently in the test's throwaway Wine
// prefix, on a desktop with a taskbar, in a private network namespace (the history page's station
// listens on 127.0.0.1:80); then the installed program with a meter library put beside it, an
// update over running copies, and the uninstaller; and the history page on this PC: the station
// that Setup makes, Dewlark's reports arriving there, the history imported from Dewlark's log,
// an update, an install without it and one where another program holds port 80. Every case
// starts from a user who has never installed Dewlark.

#include <winsock2.h>
#include <ws2tcpip.h>
// <iphlpapi.h> needs Winsock's types first.
#include <iphlpapi.h>
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/socket_library.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/dewlark_app.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/settings_key.h"
#include "tests/support/wait.h"
#include "tests/support/test_files.h"
#include "tests/support/test_handles.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Dewlark";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "Dewlark";
const char kPublisher[] = "Quorvale Laboratories";
// The files that the installer puts in its folder, and nothing else.
const char* const kInstalledFiles[] = {"dewlark.exe", "LICENSE.txt", "README.txt", "uninstall.exe"};

// The history page on this PC: the station's program, its sign-in value and its shortcut.
const char kStationRunValue[] = "Dewlark station";
const char kHistoryAddress[] = "http://127.0.0.1/";
// An option of the installer's own: without the history page.
const char kWithoutStation[] = "/NOSTATION";
// Lines of Dewlark's log, as the user's log file holds them before the install (CR LF, no
// header), in the order of their times; the zone of the test run is UTC (TZ, tests/release).
const char kHistory[] =
    "2024/07/05 14:03:00,24.500000,51.250000\r\n"
    "2024/07/05 14:04:00,24.250000,51.000000\r\n"
    "2024/07/05 14:05:00,-3.125000,99.875000\r\n";
const long long kHistoryLines = 3;

const DWORD kSetupTimeoutMs = 60000;
// start and stop wait 15 s and 20 s themselves.
const DWORD kStationCommandTimeoutMs = 30000;
// Dewlark reports at the first tick of a new minute: the first report comes within a minute of
// its start, and Wine is slow to start it.
const DWORD kFirstReportTimeoutMs = 150000;
const DWORD kStartTimeoutMs = 20000;
const DWORD kExitTimeoutMs = 15000;

bool SameText(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

std::string ShellFolder(int folder) {
  char path[MAX_PATH] = "";
  if (FAILED(SHGetFolderPathA(NULL, folder, NULL, SHGFP_TYPE_CURRENT, path))) return std::string();
  return path;
}

// Where a per-user install goes: the user's own programs folder.
std::string InstallFolder() {
  return ShellFolder(CSIDL_LOCAL_APPDATA) + "\\Programs\\Dewlark";
}

std::string InstalledFile(const std::string& name) {
  return InstallFolder() + "\\" + name;
}

std::string ShortcutPath() {
  return ShellFolder(CSIDL_PROGRAMS) + "\\Dewlark.lnk";
}

std::string StationFolder() {
  return InstallFolder() + "\\station";
}

std::string StationProgram() {
  return StationFolder() + "\\dewlark-station.exe";
}

// The station's own default data folder, where the history stays after an uninstall.
std::string StationDataFolder() {
  return ShellFolder(CSIDL_LOCAL_APPDATA) + "\\Dewlark\\station";
}

std::string StationDatabase() {
  return StationDataFolder() + "\\station.db";
}

// What Setup did with the station, the reason it could not start among it.
std::string StationSetupLog() {
  return StationDataFolder() + "\\setup.log";
}

std::string HistoryShortcutPath() {
  return ShellFolder(CSIDL_PROGRAMS) + "\\Dewlark history.url";
}

std::string SetupPath() {
  return WindowsPathOf(DEWLARK_SETUP_UNIX);
}

// The portable zip's folder, as the release build laid it out before zipping it.
std::string PortableFolder() {
  return WindowsPathOf(DEWLARK_PORTABLE_UNIX);
}

// The dewlark.exe that went into both packages.
std::string PackagedProgramPath() {
  return PortableFolder() + "\\dewlark.exe";
}

// The names in a folder, sorted without regard to case; empty when the folder is missing.
std::vector<std::string> FolderListing(const std::string& folder) {
  std::vector<std::string> names = FolderEntries(folder);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) < 0; });
  return names;
}

bool FolderExists(const std::string& folder) {
  DWORD attributes = GetFileAttributesA(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A value under HKEY_CURRENT_USER; false when the key or the value is missing.
bool ReadUserValue(const char* keyPath, const char* name, DWORD* type, std::string* bytes) {
  HKEY opened = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  UniqueRegistryKey key(opened);
  std::vector<BYTE> data(4096);
  DWORD size = static_cast<DWORD>(data.size());
  LONG result = RegQueryValueExA(key.Get(), name, NULL, type, data.data(), &size);
  if (result != ERROR_SUCCESS) return false;
  bytes->assign(reinterpret_cast<const char*>(data.data()), size);
  return true;
}

// A REG_SZ value's text without its terminating zero; "(missing)" or "(not REG_SZ)" otherwise, so
// that a comparison names what was found.
std::string UserString(const char* keyPath, const char* name) {
  DWORD type = 0;
  std::string bytes;
  if (!ReadUserValue(keyPath, name, &type, &bytes)) return "(missing)";
  if (type != REG_SZ) return "(not REG_SZ)";
  return bytes.substr(0, bytes.find('\0'));
}

bool UserKeyExists(const char* keyPath) {
  HKEY opened = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  UniqueRegistryKey key(opened);
  return true;
}

bool UserValueExists(const char* keyPath, const char* name) {
  DWORD type = 0;
  std::string bytes;
  return ReadUserValue(keyPath, name, &type, &bytes);
}

// The path that a shortcut file points at, as the shell reads it; empty when it cannot be read.
std::string ShortcutTarget(const std::string& shortcut) {
  std::string target;
  HRESULT started = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  IShellLinkA* link = NULL;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = NULL;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      std::wstring widePath(shortcut.begin(), shortcut.end());
      char path[MAX_PATH] = "";
      if (SUCCEEDED(file->Load(widePath.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, MAX_PATH, NULL, SLGP_RAWPATH))) {
        target = path;
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(started)) CoUninitialize();
  return target;
}

// The address an internet shortcut (a .url file) opens; empty when it cannot be read.
std::string InternetShortcutAddress(const std::string& shortcut) {
  char address[1024] = "";
  GetPrivateProfileStringA("InternetShortcut", "URL", "", address, sizeof address, shortcut.c_str());
  return address;
}

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return std::string();
  return name;
}

// This test program's own file name, as Windows names the owner of a socket.
std::string OwnProgramName() {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string whole = path;
  return whole.substr(whole.find_last_of('\\') + 1);
}

// The process that Windows names as the listener on port 80 of IPv4, as a program asks it for the
// owner of an address; 0 when it names none (Wine gives no owners).
DWORD ListenerOfPort80() {
  std::vector<unsigned char> buffer(64 * 1024);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR) {
    return 0;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == 80) return table->table[i].dwOwningPid;
  }
  return 0;
}

// The running processes of the station's program, wherever it was started from.
std::vector<DWORD> StationProcesses() {
  std::vector<DWORD> found;
  UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid()) return found;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot.Get(), &entry); more; more = Process32Next(snapshot.Get(), &entry)) {
    if (lstrcmpiA(entry.szExeFile, "dewlark-station.exe") == 0) found.push_back(entry.th32ProcessID);
  }
  return found;
}

// A command run to its end on the test desktop, with what it wrote to either stream.
struct CommandRun {
  bool ended = false;
  DWORD exitCode = 0xDEAD;
  std::string output;
};

// Runs `commandLine` and collects its output until it has ended, at most `timeoutMs`; one that
// runs longer is killed. The pipe is only looked into, never waited on: a program that the
// command started may hold its other end for as long as it runs.
CommandRun RunCapturing(const std::string& commandLine, DWORD timeoutMs) {
  CommandRun run;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE readEnd = NULL;
  HANDLE writeEnd = NULL;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
  UniqueKernelHandle reader(readEnd);
  UniqueKernelHandle writer(writeEnd);
  SetHandleInformation(reader.Get(), HANDLE_FLAG_INHERIT, 0);
  std::vector<char> command(commandLine.begin(), commandLine.end());
  command.push_back('\0');
  std::vector<char> desktop(TestDesktop::kName, TestDesktop::kName + lstrlenA(TestDesktop::kName) + 1);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = writer.Get();
  startup.hStdError = writer.Get();
  PROCESS_INFORMATION info;
  if (!CreateProcessA(NULL, command.data(), NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &startup, &info)) {
    return run;
  }
  UniqueProcess process;
  process.Adopt(info);
  writer.Reset();
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD waiting = 0;
    while (PeekNamedPipe(reader.Get(), NULL, 0, NULL, &waiting, NULL) && waiting > 0) {
      char piece[4096];
      DWORD got = 0;
      if (!ReadFile(reader.Get(), piece, std::min<DWORD>(waiting, sizeof piece), &got, NULL) || got == 0) break;
      run.output.append(piece, got);
      waiting = 0;
    }
    if (run.ended) break;
    // One more look into the pipe after the end, for what came just before it.
    run.ended = WaitForSingleObject(process.process.Get(), 50) == WAIT_OBJECT_0;
    if (!run.ended && GetTickCount() - start >= timeoutMs) {
      TerminateProcess(process.process.Get(), 1);
      WaitForSingleObject(process.process.Get(), 5000);
      return run;
    }
  }
  GetExitCodeProcess(process.process.Get(), &run.exitCode);
  return run;
}

CommandRun RunInstalledStation(const std::string& arguments) {
  return RunCapturing("\"" + StationProgram() + "\" " + arguments, kStationCommandTimeoutMs);
}

// One answer of the station, read to its end; status 0 when nothing answered on 127.0.0.1:80.
struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// A GET on loopback's port 80, as a browser on this PC makes it, each step bounded.
HttpReply HttpGet(const std::string& target) {
  HttpReply reply;
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, 0));
  if (!s.IsValid()) return reply;
  DWORD limitMs = 10000;
  setsockopt(s.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
  setsockopt(s.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
  sockaddr_in where = Port80Of("127.0.0.1");
  if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return reply;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (send(s.Get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
    return reply;
  }
  std::string whole;
  char piece[8192];
  for (int got; (got = recv(s.Get(), piece, sizeof piece, 0)) > 0;) whole.append(piece, got);
  const std::size_t headEnd = whole.find("\r\n\r\n");
  if (whole.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return reply;
  reply.status = std::atoi(whole.c_str() + 9);
  reply.head = whole.substr(0, headEnd);
  reply.body = whole.substr(headEnd + 4);
  // A body of unknown length comes in chunks: "SIZE\r\nDATA\r\n" ... "0\r\n\r\n".
  if (reply.head.find("Transfer-Encoding: chunked") != std::string::npos) {
    std::string joined;
    std::size_t at = 0;
    for (;;) {
      std::size_t lineEnd = reply.body.find("\r\n", at);
      if (lineEnd == std::string::npos) break;
      unsigned long size = std::strtoul(reply.body.c_str() + at, NULL, 16);
      if (size == 0) break;
      joined += reply.body.substr(lineEnd + 2, size);
      at = lineEnd + 2 + size + 2;
    }
    reply.body = joined;
  }
  return reply;
}

// The text of the first "name": "..." in a JSON answer (the station's answers escape nothing in
// the names these cases use); "(missing)" when it has none.
std::string JsonText(const std::string& json, const std::string& name) {
  const std::string start = "\"" + name + "\":\"";
  std::size_t at = json.find(start);
  if (at == std::string::npos) return "(missing)";
  at += start.size();
  return json.substr(at, json.find('"', at) - at);
}

// The whole number of the first "name": N in a JSON answer; -1 when it has none.
long long JsonNumber(const std::string& json, const std::string& name) {
  const std::string start = "\"" + name + "\":";
  std::size_t at = json.find(start);
  if (at == std::string::npos) return -1;
  return std::atoll(json.c_str() + at + start.size());
}

// The readings of the one station there is, as Dewlark's log lines in UTC; empty on any failure.
std::string StationReadingsCsv() {
  HttpReply stations = HttpGet("/api/stations");
  if (stations.status != 200) return std::string();
  HttpReply csv = HttpGet("/api/readings.csv?station=" + JsonText(stations.body, "id") + "&timezone=UTC");
  return csv.status == 200 ? csv.body : std::string();
}

// A time as the log's lines write it, in UTC: "2024/07/05 14:03:00".
std::string LogTimeUtc(std::time_t when) {
  char text[32] = "";
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", std::gmtime(&when));
  return text;
}

// A process started on the test desktop, as the shell starts one there; ended by the time the
// object goes, by force if it is still running.
class ChildProcess {
 public:
  ChildProcess(const std::string& commandLine, const std::string& currentFolder) {
    PROCESS_INFORMATION info;
    if (StartChildProcess(commandLine, NULL, currentFolder, TestDesktop::kName, &info)) started.Adopt(info);
  }
  ~ChildProcess() {
    if (!IsStarted()) return;
    if (WaitForSingleObject(started.process.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(started.process.Get(), 1);
      WaitForSingleObject(started.process.Get(), 5000);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool IsStarted() const { return started.IsValid(); }
  DWORD Id() const { return started.id; }
  bool IsRunning() const { return IsStarted() && WaitForSingleObject(started.process.Get(), 0) == WAIT_TIMEOUT; }
  bool WaitForExit(DWORD timeoutMs, DWORD* exitCode) const {
    return IsStarted() && WaitForSingleObject(started.process.Get(), timeoutMs) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(started.process.Get(), exitCode) != FALSE;
  }

 private:
  UniqueProcess started;
};

struct DialogSearch {
  std::vector<HWND> found;
};

BOOL CALLBACK CollectDewlarkDialog(HWND window, LPARAM context) {
  char className[64] = "";
  GetClassNameA(window, className, sizeof className);
  if (std::string(className) == kDialogClass && WindowText(window) == kDialogCaption) {
    reinterpret_cast<DialogSearch*>(context)->found.push_back(window);
  }
  return TRUE;
}

// The dialogs of every running Dewlark on the test desktop, hidden ones included.
std::vector<HWND> DewlarkDialogs() {
  DialogSearch search;
  EnumWindows(CollectDewlarkDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

DWORD ProcessOf(HWND window) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  return processId;
}

HWND DialogOfProcess(DWORD processId) {
  for (HWND dialog : DewlarkDialogs()) {
    if (ProcessOf(dialog) == processId) return dialog;
  }
  return NULL;
}

std::string ImageOfProcess(DWORD processId) {
  std::string image;
  UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.IsValid()) return image;
  char path[MAX_PATH] = "";
  DWORD size = MAX_PATH;
  if (QueryFullProcessImageNameA(process.Get(), 0, path, &size)) image.assign(path, size);
  return image;
}

// Asks every running Dewlark to end, by the tray menu's Exit, and kills those that do not.
void EndEveryDewlark() {
  for (HWND dialog : DewlarkDialogs()) {
    UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, ProcessOf(dialog)));
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kExitCommand, 0), 0);
    if (!process.IsValid()) continue;
    if (WaitForSingleObject(process.Get(), kExitTimeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(process.Get(), 1);
      WaitForSingleObject(process.Get(), 5000);
    }
  }
}

// Ends every running station: the installed one as the uninstaller does, any other by force.
void EndEveryStation() {
  if (FileExists(StationProgram())) RunInstalledStation("stop");
  for (DWORD id : StationProcesses()) {
    UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
    if (!process.IsValid()) continue;
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 5000);
  }
}

void DeleteUserValue(const char* keyPath, const char* name) {
  HKEY opened = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return;
  UniqueRegistryKey owned(opened);
  RegDeleteValueA(opened, name);
}

// Takes away every trace of an install, so that each case starts with a user who never had one.
void ForgetEveryInstall() {
  EndEveryDewlark();
  EndEveryStation();
  // Wine may hold the emptied folder for a moment after the last process that used it has gone.
  WaitUntil(10000, [] {
    RemoveTree(InstallFolder());
    return !FolderExists(InstallFolder());
  });
  DeleteFileA(ShortcutPath().c_str());
  DeleteFileA(HistoryShortcutPath().c_str());
  RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallKey);
  DeleteUserValue(kRunKey, kRunValue);
  DeleteUserValue(kRunKey, kStationRunValue);
  DeleteSettings();
  RemoveTree(StationDataFolder());
}

class InstallerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A shortcut would otherwise make Wine's menu builder write a menu entry, with its icons, into
    // the host's own home folder. An empty override in this throwaway prefix switches it off.
    HKEY overrides = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", 0, NULL, 0,
                                             KEY_SET_VALUE, NULL, &overrides, NULL));
    UniqueRegistryKey owned(overrides);
    RegSetValueExA(overrides, "winemenubuilder.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
  }

  void SetUp() override {
    ASSERT_TRUE(FileExists(SetupPath())) << SetupPath() << " is missing: make dist builds it";
    ForgetEveryInstall();
    ASSERT_FALSE(FolderExists(InstallFolder()))
        << "an earlier install could not be taken away: " << testing::PrintToString(FolderListing(InstallFolder()));
    builtProgram = ReadWholeFile(PackagedProgramPath());
    ASSERT_FALSE(builtProgram.empty()) << PackagedProgramPath();
  }

  void TearDown() override { ForgetEveryInstall(); }

  // Runs the installer silently, as an administrator's script or an update would, with
  // `options` after /S; its exit code.
  DWORD RunSetupSilently(const std::string& options) {
    ChildProcess setup("\"" + SetupPath() + "\" /S" + (options.empty() ? "" : " " + options), std::string());
    EXPECT_TRUE(setup.IsStarted()) << SetupPath();
    DWORD exitCode = 0xDEAD;
    EXPECT_TRUE(setup.WaitForExit(kSetupTimeoutMs, &exitCode)) << "the installer did not finish within 60 s";
    return exitCode;
  }

  // Dewlark alone: these cases are about the program, the history page's have their own.
  void InstallSilently() {
    ASSERT_EQ(0u, RunSetupSilently(kWithoutStation)) << "the silent install failed";
    ASSERT_TRUE(FileExists(InstalledFile("dewlark.exe")));
  }

  // As the installed-programs list runs the uninstaller, silently; it goes on in a copy of
  // itself, done when the list's entry is gone.
  void UninstallSilently() {
    const std::string uninstall = UserString(kUninstallKey, "QuietUninstallString");
    {
      ChildProcess uninstaller(uninstall, std::string());
      ASSERT_TRUE(uninstaller.IsStarted()) << uninstall;
      DWORD exitCode = 0xDEAD;
      ASSERT_TRUE(uninstaller.WaitForExit(kSetupTimeoutMs, &exitCode));
      EXPECT_EQ(0u, exitCode);
    }
    ASSERT_TRUE(WaitUntil(kSetupTimeoutMs, [] { return !UserKeyExists(kUninstallKey); }))
        << "the installed-programs entry stayed for 60 s";
  }

  // The user puts a meter library beside the program: here the stand-in.
  void PutMeterLibraryBesideTheProgram() {
    ASSERT_TRUE(CopyFileA((SimulatorFolder() + "USBMeter.dll").c_str(), InstalledFile("USBMeter.dll").c_str(), FALSE));
  }

  // Starts the installed program by the command that signing in runs, from its Run value, and
  // waits for its dialog.
  std::unique_ptr<ChildProcess> StartInstalledCopy() {
    std::string command = UserString(kRunKey, kRunValue);
    auto copy = std::make_unique<ChildProcess>(command, InstallFolder());
    EXPECT_TRUE(copy->IsStarted()) << command;
    EXPECT_TRUE(WaitUntil(kStartTimeoutMs, [&] { return DialogOfProcess(copy->Id()) != NULL; }))
        << "the installed program made no dialog within 20 s";
    return copy;
  }

  std::string builtProgram;
};

TEST_F(InstallerTest, SilentInstallPutsTheProgramAShortcutTheSignInValueAndAProgramsEntry) {
  ASSERT_NO_FATAL_FAILURE(InstallSilently());
  const std::string program = InstalledFile("dewlark.exe");

  // The program as built, its texts and the uninstaller; no meter library of any kind.
  EXPECT_EQ(std::vector<std::string>(std::begin(kInstalledFiles), std::end(kInstalledFiles)),
            FolderListing(InstallFolder()));
  EXPECT_TRUE(ReadWholeFile(program) == builtProgram) << "the installed dewlark.exe is not the one packaged";
  const std::string readme = ReadWholeFile(InstalledFile("README.txt"));
  EXPECT_NE(std::string::npos, readme.find(std::string("Dewlark ") + DEWLARK_VERSION_TEXT + ","));
  EXPECT_EQ(std::string::npos, readme.find("\n\n")) << "README.txt has lines that do not end in CR LF";
  EXPECT_NE(std::string::npos, ReadWholeFile(InstalledFile("LICENSE.txt")).find(kPublisher));

  EXPECT_TRUE(SameText(program, ShortcutTarget(ShortcutPath()))) << ShortcutTarget(ShortcutPath());
  EXPECT_EQ("\"" + program + "\"", UserString(kRunKey, kRunValue));

  EXPECT_EQ("Dewlark", UserString(kUninstallKey, "DisplayName"));
  EXPECT_EQ(DEWLARK_VERSION_TEXT, UserString(kUninstallKey, "DisplayVersion"));
  EXPECT_EQ(kPublisher, UserString(kUninstallKey, "Publisher"));
  EXPECT_EQ(InstallFolder(), UserString(kUninstallKey, "InstallLocation"));
  EXPECT_EQ("\"" + InstalledFile("uninstall.exe") + "\"", UserString(kUninstallKey, "UninstallString"));
  EXPECT_EQ("\"" + InstalledFile("uninstall.exe") + "\" /S", UserString(kUninstallKey, "QuietUninstallString"));
  DWORD type = 0;
  std::string size;
  ASSERT_TRUE(ReadUserValue(kUninstallKey, "EstimatedSize", &type, &size));
  ASSERT_EQ(static_cast<DWORD>(REG_DWORD), type);
  ASSERT_EQ(4u, size.size());
  DWORD kilobytes = 0;
  std::copy(size.begin(), size.end(), reinterpret_cast<char*>(&kilobytes));
  // In kilobytes: at least the program itself, at most what was installed with some slack.
  EXPECT_GE(kilobytes * 1024.0, static_cast<double>(builtProgram.size()));
  EXPECT_LE(kilobytes * 1024.0, builtProgram.size() + 64 * 1024.0);
}

TEST_F(InstallerTest, InstalledProgramStartsWithTheLibraryBesideItAndShowsItsTrayIcon) {
  ASSERT_NO_FATAL_FAILURE(InstallSilently());
  ASSERT_NO_FATAL_FAILURE(PutMeterLibraryBesideTheProgram());
  RECT icon = {0, 0, 0, 0};
  ASSERT_TRUE(WaitUntil(3000, [&] { return !SharedDesktop().FindTrayIcons(&icon); }))
      << "the notification area is not empty before the start";

  std::unique_ptr<ChildProcess> copy = StartInstalledCopy();
  ASSERT_TRUE(copy->IsRunning());
  EXPECT_TRUE(SameText(InstalledFile("dewlark.exe"), ImageOfProcess(copy->Id()))) << ImageOfProcess(copy->Id());
  ASSERT_TRUE(WaitUntil(10000, [&] { return SharedDesktop().FindTrayIcons(&icon); }))
      << "no icon appeared in the notification area";
  EXPECT_GT(Screenshot::Capture(icon).RedPixelCount(), 0) << "the icon shows no red";
  Screenshot::Capture(SharedDesktop().TaskbarRect()).SaveBitmap(ArtifactPath("release-tray-icon.bmp"));

  PostMessageA(DialogOfProcess(copy->Id()), WM_COMMAND, MAKEWPARAM(kExitCommand, 0), 0);
  DWORD exitCode = 0xDEAD;
  ASSERT_TRUE(copy->WaitForExit(kExitTimeoutMs, &exitCode)) << "Exit did not end the installed program";
  EXPECT_EQ(0u, exitCode);
}

TEST_F(InstallerTest, InstallingAgainOverRunningCopiesEndsThemReplacesTheProgramAndStartsItAgain) {
  ASSERT_NO_FATAL_FAILURE(InstallSilently());
  ASSERT_NO_FATAL_FAILURE(PutMeterLibraryBesideTheProgram());
  // An older build stands in for the older version: the same program with bytes after its end,
  // which the loader ignores.
  const std::string olderProgram = builtProgram + std::string(512, '\x5A');
  ASSERT_TRUE(WriteWholeFile(InstalledFile("dewlark.exe"), olderProgram));

  // There may be more than one copy running; every one holds the file.
  std::unique_ptr<ChildProcess> first = StartInstalledCopy();
  std::unique_ptr<ChildProcess> second = StartInstalledCopy();
  ASSERT_TRUE(first->IsRunning() && second->IsRunning());
  ASSERT_EQ(2u, DewlarkDialogs().size());

  ASSERT_EQ(0u, RunSetupSilently(kWithoutStation)) << "installing over running copies failed";

  // Each copy was asked to end and ended as after its menu's Exit, not killed.
  for (ChildProcess* copy : {first.get(), second.get()}) {
    DWORD exitCode = 0xDEAD;
    ASSERT_TRUE(copy->WaitForExit(0, &exitCode)) << "the installer finished while a copy still ran";
    EXPECT_EQ(0u, exitCode);
  }
  EXPECT_TRUE(ReadWholeFile(InstalledFile("dewlark.exe")) == builtProgram) << "dewlark.exe was not replaced";
  EXPECT_EQ(std::vector<std::string>({"dewlark.exe", "LICENSE.txt", "README.txt", "uninstall.exe", "USBMeter.dll"}),
            FolderListing(InstallFolder()));

  // Dewlark runs unattended, so the update started the new program from the installed folder.
  HWND restarted = NULL;
  EXPECT_TRUE(WaitUntil(kStartTimeoutMs,
                        [&] {
                          std::vector<HWND> dialogs = DewlarkDialogs();
                          restarted = dialogs.size() == 1 ? dialogs[0] : NULL;
                          return restarted != NULL;
                        }))
      << "one copy was to be running after the update; found " << DewlarkDialogs().size();
  if (restarted != NULL) {
    const DWORD processId = ProcessOf(restarted);
    EXPECT_NE(first->Id(), processId);
    EXPECT_NE(second->Id(), processId);
    EXPECT_TRUE(SameText(InstalledFile("dewlark.exe"), ImageOfProcess(processId))) << ImageOfProcess(processId);
  }
}

TEST_F(InstallerTest, SilentUninstallEndsTheProgramRemovesWhatWasInstalledAndKeepsTheUsersFiles) {
  ASSERT_NO_FATAL_FAILURE(InstallSilently());
  // The user's own things: the meter library beside the program, the settings, and a log file
  // in the program's folder, which the per-user install lets the program write.
  ASSERT_NO_FATAL_FAILURE(PutMeterLibraryBesideTheProgram());
  const std::string logFile = InstalledFile("dewlark.csv");
  const std::string logLines = "2024/07/05 14:03:00,24.500000,51.250000\r\n2024/07/05 14:04:00,24.250000,51.000000\r\n";
  ASSERT_TRUE(WriteWholeFile(logFile, logLines));
  ASSERT_TRUE(StoreSettings(logFile, ""));
  std::unique_ptr<ChildProcess> copy = StartInstalledCopy();
  ASSERT_TRUE(copy->IsRunning());

  ASSERT_NO_FATAL_FAILURE(UninstallSilently());

  DWORD exitCode = 0xDEAD;
  ASSERT_TRUE(copy->WaitForExit(0, &exitCode)) << "the running copy was not ended";
  EXPECT_EQ(0u, exitCode);
  EXPECT_EQ(std::vector<std::string>({"dewlark.csv", "USBMeter.dll"}), FolderListing(InstallFolder()));
  EXPECT_FALSE(FileExists(ShortcutPath()));
  EXPECT_FALSE(UserValueExists(kRunKey, kRunValue));
  EXPECT_TRUE(UserKeyExists(kRunKey));

  // The log may have gained a minute's line while the copy ran; what was there is kept.
  EXPECT_EQ(0u, ReadWholeFile(logFile).find(logLines));
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(ReadSetting("OutputFilename", &type, &bytes)) << "the settings went with the program";
  EXPECT_EQ(logFile + '\0', bytes);
  EXPECT_TRUE(ReadSetting("OutputHTTPURL", &type, &bytes));
}

TEST_F(InstallerTest, UninstallOfAnUntouchedInstallLeavesNoFolder) {
  ASSERT_NO_FATAL_FAILURE(InstallSilently());
  ASSERT_NO_FATAL_FAILURE(UninstallSilently());
  EXPECT_TRUE(WaitUntil(5000, [] { return !FolderExists(InstallFolder()); }))
      << "left behind: " << testing::PrintToString(FolderListing(InstallFolder()));
  EXPECT_FALSE(SettingsKeyExists()) << "the uninstaller wrote settings of its own";
}

// The windows of the installer's process that are dialogs (its pages' window and its message
// boxes), with their captions.
struct SetupWindows {
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectSetupWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<SetupWindows*>(context);
  char className[64] = "";
  GetClassNameA(window, className, sizeof className);
  if (std::string(className) == kDialogClass && ProcessOf(window) == search->processId && IsWindowVisible(window)) {
    search->found.push_back(window);
  }
  return TRUE;
}

std::vector<HWND> WindowsOfSetup(DWORD processId) {
  SetupWindows search = {processId, {}};
  EnumWindows(CollectSetupWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box holds its text in a static control of its own number.
const int kMessageBoxText = 0xFFFF;
// The installer's buttons: Next (I Agree, Install, Finish on their pages) and its texts there.
const int kSetupNextButton = 1;

// The history page on this PC, as the installer's component puts it there.
class HistoryPageTest : public InstallerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sockets.IsStarted());
    InstallerTest::SetUp();
  }

  // The user's log file before the install: Dewlark is set to write it, its web address is empty.
  void WriteTheUsersLog() {
    ASSERT_TRUE(WriteWholeFile(logFile, kHistory));
    ASSERT_TRUE(StoreSettingValue(kOutputFilenameName, REG_SZ, logFile + '\0'));
  }

  // Dewlark's web address as it reads it.
  std::string ReportAddress() { return UserString(kDewlarkSettingsKey, kOutputHttpUrlName); }

  // The one station the page lists; fails the case when there is not exactly one.
  void ReadTheStation(std::string* json) {
    HttpReply stations = HttpGet("/api/stations");
    ASSERT_EQ(200, stations.status) << "the station does not answer on 127.0.0.1:80";
    ASSERT_NE(std::string::npos, stations.body.find("\"stations\":[{")) << stations.body;
    ASSERT_EQ(std::string::npos, stations.body.find("},{")) << "more than one station: " << stations.body;
    *json = stations.body;
  }

  void ExpectNothingOfTheStationBut(bool dataKept) {
    EXPECT_TRUE(StationProcesses().empty()) << "a station still runs";
    EXPECT_FALSE(FolderExists(StationFolder())) << testing::PrintToString(FolderListing(StationFolder()));
    EXPECT_FALSE(UserValueExists(kRunKey, kStationRunValue));
    EXPECT_FALSE(FileExists(HistoryShortcutPath()));
    EXPECT_EQ(0, HttpGet("/").status) << "something still answers on 127.0.0.1:80";
    EXPECT_EQ(dataKept, FileExists(StationDatabase()));
  }

  SocketLibrary sockets;
  TempFolder documents;
  const std::string logFile = documents.File("dewlark.csv");
};

TEST_F(HistoryPageTest, InstallMakesAStationWithTheUsersHistoryDewlarkReportsThereAndUninstallKeepsTheData) {
  ASSERT_NO_FATAL_FAILURE(WriteTheUsersLog());
  const std::time_t installedAt = std::time(nullptr);
  ASSERT_EQ(0u, RunSetupSilently("")) << "the silent install failed";

  // Its files beside Dewlark's, its sign-in value (the program has no console window to show)
  // and its shortcut; the station runs from the installed program.
  EXPECT_EQ(std::vector<std::string>({"dewlark.exe", "LICENSE.txt", "README.txt", "station", "uninstall.exe"}),
            FolderListing(InstallFolder()));
  EXPECT_EQ(std::vector<std::string>({"dewlark-station.exe", "zoneinfo"}), FolderListing(StationFolder()));
  EXPECT_TRUE(ReadWholeFile(StationProgram()) == ReadWholeFile(PortableFolder() + "\\station\\dewlark-station.exe"))
      << "the installed dewlark-station.exe is not the one packaged";
  EXPECT_TRUE(FileExists(StationFolder() + "\\zoneinfo\\Europe\\Berlin"));
  EXPECT_EQ("\"" + StationProgram() + "\" serve", UserString(kRunKey, kStationRunValue));
  EXPECT_EQ(kHistoryAddress, InternetShortcutAddress(HistoryShortcutPath()));
  std::vector<DWORD> stations = StationProcesses();
  ASSERT_EQ(1u, stations.size());
  EXPECT_TRUE(SameText(StationProgram(), ImageOfProcess(stations[0]))) << ImageOfProcess(stations[0]);

  // One station, named after the PC, holding the log's lines; Dewlark's address is its report path.
  std::string station;
  ASSERT_NO_FATAL_FAILURE(ReadTheStation(&station));
  EXPECT_EQ(ComputerName(), JsonText(station, "name"));
  EXPECT_EQ(kHistoryLines, JsonNumber(station, "count")) << station;
  const std::string address = ReportAddress();
  EXPECT_EQ(0u, address.find("127.0.0.1/r/")) << address;
  EXPECT_EQ(kHistory, StationReadingsCsv());
  HttpReply page = HttpGet("/");
  EXPECT_EQ(200, page.status);
  EXPECT_NE(std::string::npos, page.head.find("text/html")) << page.head;

  // Dewlark, started as at sign-in with a meter, reports at the next minute, and the page has the
  // reading after the history.
  ASSERT_NO_FATAL_FAILURE(PutMeterLibraryBesideTheProgram());
  std::unique_ptr<ChildProcess> copy = StartInstalledCopy();
  ASSERT_TRUE(WaitUntil(kFirstReportTimeoutMs, [&] {
    Sleep(1000);
    HttpReply now = HttpGet("/api/stations");
    return JsonNumber(now.body, "count") > kHistoryLines;
  })) << "no report of Dewlark's reached the station within 150 s";
  const std::string csv = StationReadingsCsv();
  ASSERT_EQ(0u, csv.find(kHistory)) << csv;
  const std::string live = csv.substr(std::string(kHistory).size());
  EXPECT_GE(live.substr(0, 19), LogTimeUtc(installedAt)) << live;
  EXPECT_LE(live.substr(0, 19), LogTimeUtc(std::time(nullptr))) << live;

  // The uninstaller ends the station and takes away all it installed; the history stays, and
  // so does Dewlark's address.
  ASSERT_NO_FATAL_FAILURE(UninstallSilently());
  ExpectNothingOfTheStationBut(true);
  EXPECT_EQ(std::vector<std::string>({"USBMeter.dll"}), FolderListing(InstallFolder()));
  EXPECT_EQ(address, ReportAddress());

  // Installed again, it serves the same station with its history; none is made anew.
  ASSERT_EQ(0u, RunSetupSilently(""));
  std::string again;
  ASSERT_NO_FATAL_FAILURE(ReadTheStation(&again));
  EXPECT_EQ(JsonText(station, "id"), JsonText(again, "id"));
  EXPECT_GT(JsonNumber(again, "count"), kHistoryLines);
  EXPECT_EQ(address, ReportAddress());
}

TEST_F(HistoryPageTest, UpdatesKeepTheStationAndTheUsersAddressAndOneWithoutThePageTakesItAway) {
  // The user reports to a server of their own already, and keeps no log.
  const std::string usersAddress = "example.org/cgi-bin/store.cgi";
  ASSERT_TRUE(StoreSettingValue(kOutputHttpUrlName, REG_SZ, usersAddress + '\0'));
  ASSERT_EQ(0u, RunSetupSilently(""));
  EXPECT_EQ(usersAddress, ReportAddress());
  std::string first;
  ASSERT_NO_FATAL_FAILURE(ReadTheStation(&first));
  EXPECT_EQ(0, JsonNumber(first, "count"));
  std::vector<DWORD> before = StationProcesses();
  ASSERT_EQ(1u, before.size());

  // The same release again: the station is ended, replaced and started; no second one is made.
  ASSERT_EQ(0u, RunSetupSilently(""));
  std::vector<DWORD> after = StationProcesses();
  ASSERT_EQ(1u, after.size());
  EXPECT_NE(before[0], after[0]) << "the running station was not ended for the update";
  std::string again;
  ASSERT_NO_FATAL_FAILURE(ReadTheStation(&again));
  EXPECT_EQ(JsonText(first, "id"), JsonText(again, "id"));
  EXPECT_EQ(usersAddress, ReportAddress());

  // An update without the page ends the station and takes it away, as the uninstaller does.
  ASSERT_EQ(0u, RunSetupSilently(kWithoutStation));
  ExpectNothingOfTheStationBut(true);
  EXPECT_TRUE(FileExists(InstalledFile("dewlark.exe")));
  EXPECT_EQ(usersAddress, ReportAddress());
}

TEST_F(HistoryPageTest, InstallWithoutThePagePutsNothingOfTheStationAnywhere) {
  ASSERT_NO_FATAL_FAILURE(WriteTheUsersLog());
  ASSERT_EQ(0u, RunSetupSilently(kWithoutStation));
  EXPECT_EQ(std::vector<std::string>(std::begin(kInstalledFiles), std::end(kInstalledFiles)),
            FolderListing(InstallFolder()));
  ExpectNothingOfTheStationBut(false);
  EXPECT_FALSE(FolderExists(StationDataFolder()));
  EXPECT_EQ("(missing)", ReportAddress());
}

TEST_F(HistoryPageTest, WithPort80TakenSetupCompletesSaysByWhatAndThePageStartsOnceThePortIsFree) {
  ASSERT_NO_FATAL_FAILURE(WriteTheUsersLog());
  UniqueSocket taken(ListenOn("127.0.0.1", 4));
  ASSERT_TRUE(taken.IsValid()) << "port 80 could not be taken for the case";

  ASSERT_EQ(0u, RunSetupSilently("")) << "the install did not complete";
  EXPECT_TRUE(FileExists(InstalledFile("dewlark.exe")));
  EXPECT_TRUE(StationProcesses().empty());
  // A silent install has no one to show a message to: what the station said is in setup.log. It
  // names the program that holds the port where Windows tells who does.
  const bool ownerTold = ListenerOfPort80() == GetCurrentProcessId();
  const std::string said =
      "127.0.0.1:80 is taken by " +
      (ownerTold ? OwnProgramName() + " (process " + std::to_string(GetCurrentProcessId()) + ")" : "another program");
  const std::string setupLog = ReadWholeFile(StationSetupLog());
  EXPECT_NE(std::string::npos, setupLog.find(said)) << setupLog;
  // All the rest is ready for the sign-in at which the port is free.
  EXPECT_EQ("\"" + StationProgram() + "\" serve", UserString(kRunKey, kStationRunValue));
  EXPECT_EQ(kHistoryAddress, InternetShortcutAddress(HistoryShortcutPath()));
  EXPECT_EQ(0u, ReportAddress().find("127.0.0.1/r/")) << ReportAddress();

  taken.Reset();
  const std::string signIn = UserString(kRunKey, kStationRunValue);
  ChildProcess served(signIn, std::string());
  ASSERT_TRUE(served.IsStarted()) << signIn;
  ASSERT_TRUE(WaitUntil(20000, [] { return HttpGet("/api/stations").status == 200; }))
      << "the station of the sign-in value did not answer within 20 s";
  std::string station;
  ASSERT_NO_FATAL_FAILURE(ReadTheStation(&station));
  EXPECT_EQ(kHistoryLines, JsonNumber(station, "count")) << station;
  EXPECT_EQ(kHistory, StationReadingsCsv());

  CommandRun stop = RunInstalledStation("stop");
  EXPECT_TRUE(stop.ended && stop.exitCode == 0) << stop.output;
  DWORD exitCode = 0xDEAD;
  EXPECT_TRUE(served.WaitForExit(kStationCommandTimeoutMs, &exitCode));
  EXPECT_EQ(0u, exitCode);
}

TEST_F(HistoryPageTest, WithPort80TakenTheInstallersPagesTellWhatHoldsIt) {
  UniqueSocket taken(ListenOn("127.0.0.1", 4));
  ASSERT_TRUE(taken.IsValid()) << "port 80 could not be taken for the case";
  const std::string said = std::string("127.0.0.1:80 is taken by ") +
                           (ListenerOfPort80() == GetCurrentProcessId() ? OwnProgramName() : "another program");

  // A person clicks through the pages as they come (I Agree, Next, Install) until Setup has
  // something to say.
  ChildProcess setup("\"" + SetupPath() + "\"", std::string());
  ASSERT_TRUE(setup.IsStarted());
  std::string clicked;
  std::string message;
  ASSERT_TRUE(WaitUntil(
      kSetupTimeoutMs,
      [&] {
        for (HWND window : WindowsOfSetup(setup.Id())) {
          HWND text = GetDlgItem(window, kMessageBoxText);
          if (text != NULL) {
            message = WindowText(text);
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return true;
          }
          HWND next = GetDlgItem(window, kSetupNextButton);
          const std::string caption = next != NULL && IsWindowEnabled(next) ? WindowText(next) : std::string();
          if (!caption.empty() && caption != clicked && caption != "&Finish") {
            clicked = caption;
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(kSetupNextButton, BN_CLICKED), reinterpret_cast<LPARAM>(next));
          }
        }
        Sleep(200);
        return false;
      }))
      << "Setup showed no message within 60 s; the last button pressed: " << clicked;
  EXPECT_NE(std::string::npos, message.find(said)) << message;

  // Then it finishes the install, and the finish page ends it (without the README in Notepad).
  HWND finish = NULL;
  ASSERT_TRUE(WaitUntil(kSetupTimeoutMs, [&] {
    for (HWND window : WindowsOfSetup(setup.Id())) {
      HWND next = GetDlgItem(window, kSetupNextButton);
      if (next != NULL && IsWindowEnabled(next) && WindowText(next) == "&Finish") finish = window;
    }
    return finish != NULL;
  })) << "Setup did not come to its finish page";
  HWND readme = FindWindowExA(finish, NULL, NULL, NULL);
  for (; readme != NULL; readme = FindWindowExA(finish, readme, NULL, NULL)) {
    HWND box = FindWindowExA(readme, NULL, "Button", "Show the README");
    if (box != NULL) SendMessageA(box, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  PostMessageA(finish, WM_COMMAND, MAKEWPARAM(kSetupNextButton, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(finish, kSetupNextButton)));
  DWORD exitCode = 0xDEAD;
  ASSERT_TRUE(setup.WaitForExit(kSetupTimeoutMs, &exitCode)) << "Setup did not end after its finish page";
  EXPECT_EQ(0u, exitCode);
  EXPECT_TRUE(FileExists(InstalledFile("dewlark.exe")));
  EXPECT_EQ("\"" + StationProgram() + "\" serve", UserString(kRunKey, kStationRunValue));
}

// The zip's way to try the program without a meter: its script starts dewlark.exe with the
// stand-in from its own folder, where it cannot take the place of a library beside the program.
class PortableTest : public testing::Test {
 protected:
  void TearDown() override { EndEveryDewlark(); }
};

TEST_F(PortableTest, TryScriptStartsTheProgramWithTheStandInOfItsOwnFolder) {
  const std::string program = PackagedProgramPath();
  ASSERT_FALSE(FileExists(PortableFolder() + "\\USBMeter.dll"));
  ASSERT_TRUE(DewlarkDialogs().empty());
  ChildProcess script("cmd.exe /c \"" + PortableFolder() + "\\stand-in-meter\\try-dewlark.cmd\"", PortableFolder());
  ASSERT_TRUE(script.IsStarted());

  // Without a meter library the program would show its error box and never make its dialog.
  HWND dialog = NULL;
  ASSERT_TRUE(WaitUntil(kStartTimeoutMs, [&] {
    std::vector<HWND> dialogs = DewlarkDialogs();
    dialog = dialogs.empty() ? NULL : dialogs[0];
    return dialog != NULL;
  })) << "the script started no Dewlark within 20 s";
  EXPECT_TRUE(SameText(program, ImageOfProcess(ProcessOf(dialog)))) << ImageOfProcess(ProcessOf(dialog));
  RECT icon = {0, 0, 0, 0};
  EXPECT_TRUE(WaitUntil(10000, [&] { return SharedDesktop().FindTrayIcons(&icon); }))
      << "no icon appeared in the notification area";
}

}  // namespace
