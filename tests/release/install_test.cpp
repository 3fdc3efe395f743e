// The release's installer, used as a person uses it: run silently in the test's throwaway Wine
// prefix, on a desktop with a taskbar; then the installed program with a meter library put beside
// it, an update over running copies, and the uninstaller. Every case starts from a user who has
// never installed Dewlark.

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/desktop.h"
#include "tests/e2e/dewlark_app.h"
#include "tests/support/child_process.h"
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

const DWORD kSetupTimeoutMs = 60000;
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

// Takes away every trace of an install, so that each case starts with a user who never had one.
void ForgetEveryInstall() {
  EndEveryDewlark();
  // Wine may hold the emptied folder for a moment after the last process that used it has gone.
  WaitUntil(10000, [] {
    RemoveTree(InstallFolder());
    return !FolderExists(InstallFolder());
  });
  DeleteFileA(ShortcutPath().c_str());
  RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallKey);
  HKEY run = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
    UniqueRegistryKey owned(run);
    RegDeleteValueA(run, kRunValue);
  }
  DeleteSettings();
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

  // Runs the installer silently, as an administrator's script or an update would; its exit code.
  DWORD RunSetupSilently() {
    ChildProcess setup("\"" + SetupPath() + "\" /S", std::string());
    EXPECT_TRUE(setup.IsStarted()) << SetupPath();
    DWORD exitCode = 0xDEAD;
    EXPECT_TRUE(setup.WaitForExit(kSetupTimeoutMs, &exitCode)) << "the installer did not finish within 60 s";
    return exitCode;
  }

  void InstallSilently() {
    ASSERT_EQ(0u, RunSetupSilently()) << "the silent install failed";
    ASSERT_TRUE(FileExists(InstalledFile("dewlark.exe")));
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

  ASSERT_EQ(0u, RunSetupSilently()) << "installing over running copies failed";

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

  // As the installed-programs list runs it, silently; it goes on in a copy of itself.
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
  {
    ChildProcess uninstaller(UserString(kUninstallKey, "QuietUninstallString"), std::string());
    DWORD exitCode = 0xDEAD;
    ASSERT_TRUE(uninstaller.WaitForExit(kSetupTimeoutMs, &exitCode));
    EXPECT_EQ(0u, exitCode);
  }
  ASSERT_TRUE(WaitUntil(kSetupTimeoutMs, [] { return !UserKeyExists(kUninstallKey); }));
  EXPECT_TRUE(WaitUntil(5000, [] { return !FolderExists(InstallFolder()); }))
      << "left behind: " << testing::PrintToString(FolderListing(InstallFolder()));
  EXPECT_FALSE(SettingsKeyExists()) << "the uninstaller wrote settings of its own";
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
