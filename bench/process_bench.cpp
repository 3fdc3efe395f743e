// Drives the real dewlark.exe and the minimal tray program side by side in this Wine prefix, on a
// desktop of its own with a taskbar, and measures what a person's machine pays for them: the time
// from the process start to the icon in the notification area, the memory after start-up, and
// the processor time over an idle run with the window hidden. Prints "sample" lines for the
// driver script.
//
//   bench_process.exe DEWLARK_EXE MINIMAL_EXE METER_FOLDER STARTUP_RUNS IDLE_MINUTES
//
// Dewlark runs with both outputs on: the log in a temporary folder, the report to this program's
// own server on 127.0.0.1:80, so it must run in a private network namespace.
//
// Under Wine, GetProcessMemoryInfo gives another process's working set but no private bytes, and
// GetProcessTimes gives the caller's own times whatever process it is asked about. Both figures
// are therefore read from the Linux process that carries each program (its anonymous memory,
// resident or swapped, and the time its threads spent on a processor), found by its command line.

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/socket_library.h"
#include "common/unique_handle.h"
#include "tests/support/child_process.h"
#include "tests/support/settings_key.h"
#include "tests/support/test_files.h"
#include "tests/support/test_handles.h"

namespace {

const char kDesktopName[] = "DewlarkBench";
const char kDialogClass[] = "#32770";
const char kMinimalClass[] = "DewlarkBenchMinimalTray";
const WORD kExitCommand = 40003;
// How the minimal program's reports begin, and where it keeps its records.
const char kMinimalRequestStart[] = "GET /bench/minimal?";
const char kMinimalLog[] = "minimal.csv";

const DWORD kIconWaitMs = 30000;
const DWORD kExitWaitMs = 15000;
const DWORD kSettleMs = 2000;

// Polls until the condition holds or the time is up; says which.
template <typename Condition>
bool WaitUntil(DWORD timeoutMs, DWORD pollMs, Condition condition) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start >= timeoutMs) return condition();
    Sleep(pollMs);
  }
}

struct WindowSearch {
  DWORD processId;
  const char* className;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  if (owner != search->processId || std::strcmp(name, search->className) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

struct Memory {
  double privateKiB;
  double workingSetKiB;
};

// The whole of a small file, such as those under /proc, whose size the file system does not know.
// The C library's reads stay, as they cost the measured start the least.
bool ReadSmallFile(const std::string& path, std::string& text) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char chunk[4096];
  std::size_t n;
  text.clear();
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
  return true;
}

std::vector<std::string> NumericEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : FolderEntries(folder)) {
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) names.push_back(name);
  }
  return names;
}

// The Linux processes whose first argument is `exe`: Wine puts a program's Windows path there.
std::vector<std::string> UnixProcessesOf(const std::string& exe) {
  std::vector<std::string> found;
  for (const std::string& pid : NumericEntries("Z:\\proc")) {
    std::string commandLine;
    if (!ReadSmallFile("Z:\\proc\\" + pid + "\\cmdline", commandLine)) continue;
    if (lstrcmpiA(commandLine.c_str(), exe.c_str()) == 0) found.push_back(pid);
  }
  return found;
}

// A "Name:   N kB" line of /proc/PID/status, in KiB; 0 when it is missing.
double StatusKiB(const std::string& status, const char* name) {
  std::string::size_type at = status.find(std::string("\n") + name + ":");
  if (at == std::string::npos) return 0.0;
  return std::atof(status.c_str() + at + std::strlen(name) + 2);
}

// One started program, ended by the time the object goes: by its own way out when it answers, by
// TerminateProcess as a last resort.
class Child {
 public:
  Child(const char* key, const std::string& exe, const char* arguments, const char* windowClass, UINT exitMessage,
        WPARAM exitParameter)
      : key(key),
        exe(exe),
        arguments(arguments),
        windowClass(windowClass),
        exitMessage(exitMessage),
        exitParameter(exitParameter) {}
  ~Child() { End(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const char* Key() const { return key; }

  bool Start(const std::string& environment, const std::string& folder) {
    earlier = UnixProcessesOf(exe);
    unixPid.clear();
    PROCESS_INFORMATION started;
    if (!StartChildProcess("\"" + exe + "\"" + arguments, &environment, folder, kDesktopName, &started)) return false;
    process.Adopt(started);
    return true;
  }

  bool IsRunning() const { return process.IsValid() && WaitForSingleObject(process.process.Get(), 0) == WAIT_TIMEOUT; }

  HWND FindWindow() const {
    WindowSearch search = {process.id, windowClass, NULL};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The Linux process under this program: the one with its path that was not there before the
  // start. Wine renames the process early in its start, so the search waits for it a little.
  bool FindUnixProcess() {
    if (!unixPid.empty()) return true;
    return WaitUntil(5000, 10, [this] {
      std::vector<std::string> added;
      for (const std::string& pid : UnixProcessesOf(exe)) {
        bool seenBefore = false;
        for (const std::string& old : earlier) seenBefore = seenBefore || old == pid;
        if (!seenBefore) added.push_back(pid);
      }
      // More than one new process with this path would leave it open which is ours.
      if (added.size() == 1) unixPid = added.front();
      return !unixPid.empty();
    });
  }

  // Time on a processor, user and kernel, of every thread, in milliseconds; negative when it
  // cannot be read.
  double CpuMs() {
    if (!FindUnixProcess()) return -1.0;
    const std::string tasks = "Z:\\proc\\" + unixPid + "\\task";
    double ns = 0.0;
    bool any = false;
    for (const std::string& task : NumericEntries(tasks)) {
      std::string schedstat;
      if (!ReadSmallFile(tasks + "\\" + task + "\\schedstat", schedstat)) continue;
      ns += std::atof(schedstat.c_str());
      any = true;
    }
    return any ? ns / 1e6 : -1.0;
  }

  bool ReadMemory(Memory& memory) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process.process.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
      return false;
    }
    memory.workingSetKiB = static_cast<double>(counters.WorkingSetSize) / 1024.0;
    memory.privateKiB = static_cast<double>(counters.PrivateUsage) / 1024.0;
    if (counters.PrivateUsage != 0) return true;
    std::string status;
    if (!FindUnixProcess() || !ReadSmallFile("Z:\\proc\\" + unixPid + "\\status", status)) return false;
    memory.privateKiB = StatusKiB(status, "RssAnon") + StatusKiB(status, "VmSwap");
    return memory.privateKiB > 0.0;
  }

  // Asks the program to end as a person would and waits for it; false when it did not.
  bool Exit() {
    if (!process.IsValid()) return true;
    HWND window = FindWindow();
    if (window != NULL) PostMessageA(window, exitMessage, exitParameter, 0);
    bool ended = WaitForSingleObject(process.process.Get(), kExitWaitMs) == WAIT_OBJECT_0;
    End();
    return ended;
  }

 private:
  void End() {
    if (!process.IsValid()) return;
    if (WaitForSingleObject(process.process.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.process.Get(), 1);
      WaitForSingleObject(process.process.Get(), kExitWaitMs);
    }
    process.Reset();
  }

  const char* key;
  std::string exe;
  std::string arguments;
  const char* windowClass;
  UINT exitMessage;
  WPARAM exitParameter;
  UniqueProcess process;
  std::vector<std::string> earlier;  // the Linux processes with this path before the start
  std::string unixPid;
};

// Wine's own desktop with a taskbar, as in the end-to-end tests. Wine shows its taskbar only while
// something is on it; with both programs' windows hidden, that is the icon: the moment the
// taskbar shows is the moment the shell took the icon.
class BenchDesktop {
 public:
  BenchDesktop() : taskbar(NULL) {}
  ~BenchDesktop() {
    if (explorer.IsValid()) {
      TerminateProcess(explorer.process.Get(), 0);
      WaitForSingleObject(explorer.process.Get(), 5000);
    }
  }
  BenchDesktop(const BenchDesktop&) = delete;
  BenchDesktop& operator=(const BenchDesktop&) = delete;

  bool Start() {
    char command[128];
    std::snprintf(command, sizeof command, "explorer.exe /desktop=%s,1024x768", kDesktopName);
    PROCESS_INFORMATION started;
    if (!StartChildProcess(command, NULL, std::string(), NULL, &started)) return false;
    explorer.Adopt(started);
    if (!WaitUntil(15000, 20, [this] {
          desktop.Reset(OpenDesktopA(kDesktopName, 0, FALSE, GENERIC_ALL));
          return desktop.IsValid();
        })) {
      return false;
    }
    if (!SetThreadDesktop(desktop.Get())) return false;
    return WaitUntil(15000, 20, [this] { return (taskbar = FindWindowA("Shell_TrayWnd", NULL)) != NULL; });
  }

  bool IsIconShown() const { return IsWindowVisible(taskbar) != FALSE; }

 private:
  UniqueProcess explorer;
  UniqueDesktop desktop;
  HWND taskbar;
};

std::string SampleKey(const char* row, const Child& child) {
  return std::string(row) + "." + child.Key();
}

void PrintMemory(const char* row, const Child& child, const Memory& memory) {
  PrintSample(SampleKey((std::string(row) + "_private").c_str(), child).c_str(), memory.privateKiB);
  PrintSample(SampleKey((std::string(row) + "_working_set").c_str(), child).c_str(), memory.workingSetKiB);
}

// One start: from the process start to the icon on the taskbar, then the memory once the program
// has settled, then its own way out and the taskbar empty again.
int MeasureStartup(Child& child, BenchDesktop& desktop, std::string& environment, const std::string& folder,
                   bool counted) {
  Stopwatch watch;
  if (!child.Start(environment, folder)) return Fail("a program could not be started");
  if (!WaitUntil(kIconWaitMs, 1, [&] { return desktop.IsIconShown(); })) return Fail("no icon within 30 s");
  double startupMs = watch.ElapsedMs();
  Sleep(kSettleMs);
  Memory memory;
  if (!child.IsRunning() || !child.ReadMemory(memory)) return Fail("a program ended during its start");
  if (!child.Exit()) return Fail("a program did not end when asked");
  if (!WaitUntil(kExitWaitMs, 10, [&] { return !desktop.IsIconShown(); })) return Fail("an icon stayed behind");
  if (counted) {
    PrintSample(SampleKey("startup", child).c_str(), startupMs);
    PrintMemory("memory_startup", child, memory);
  }
  return 0;
}

// The programs run side by side: each minute of the run weighs on them alike.
int MeasureIdle(const std::vector<Child*>& children, BenchDesktop& desktop, std::string& environment,
                const std::string& folder, int minutes) {
  // Two of them are the same program: each is told from the other by its Linux process, found
  // before the next one starts.
  for (Child* child : children) {
    if (!child->Start(environment, folder) || !child->FindUnixProcess()) {
      return Fail("a program could not be started");
    }
  }
  if (!WaitUntil(kIconWaitMs, 10, [&] {
        for (Child* child : children) {
          if (child->FindWindow() == NULL) return false;
        }
        return desktop.IsIconShown();
      })) {
    return Fail("the programs did not come up for the idle run");
  }
  Sleep(kSettleMs);

  const std::size_t count = children.size();
  std::vector<Memory> before(count);
  std::vector<double> cpu(count);
  std::vector<double> cpuAtStart(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!children[i]->ReadMemory(before[i])) return Fail("memory could not be read");
    cpu[i] = cpuAtStart[i] = children[i]->CpuMs();
  }

  Stopwatch run;
  for (int minute = 1; minute <= minutes; ++minute) {
    double until = minute * 60000.0;
    while (run.ElapsedMs() < until) Sleep(200);
    for (std::size_t i = 0; i < count; ++i) {
      if (!children[i]->IsRunning()) return Fail("a program ended during the idle run");
      double now = children[i]->CpuMs();
      PrintSample(SampleKey("idle_minute", *children[i]).c_str(), now - cpu[i]);
      cpu[i] = now;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    PrintSample(SampleKey("idle_total", *children[i]).c_str(), cpu[i] - cpuAtStart[i]);
    Memory after;
    if (!children[i]->ReadMemory(after)) return Fail("memory could not be read");
    PrintMemory("memory_idle_start", *children[i], before[i]);
    PrintMemory("memory_idle_end", *children[i], after);
  }
  for (Child* child : children) {
    if (!child->Exit()) return Fail("a program did not end when asked");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return Fail("usage: bench_process.exe DEWLARK_EXE MINIMAL_EXE METER_FOLDER STARTUP_RUNS IDLE_MINUTES");
  const int startupRuns = std::atoi(argv[4]);
  const int idleMinutes = std::atoi(argv[5]);
  if (startupRuns < 1 || idleMinutes < 1) return Fail("the counts must be at least 1");

  SocketLibrary socketLibrary;
  if (!socketLibrary.IsStarted()) return Fail("WSAStartup");
  BenchServer server;
  server.CountApart(kMinimalRequestStart);
  if (!server.Start()) return Fail("no server on 127.0.0.1:80 (run in a private network namespace)");

  // Removed with the log files when main returns, after the programs below have ended.
  TempFolder scratch;
  const std::string folder = scratch.Path();
  const std::string logPath = scratch.File("dewlark.csv");
  if (!StoreSettings(logPath, "127.0.0.1/bench/store")) return Fail("the settings could not be stored");

  std::string environment = EnvironmentWithPathFirst(argv[3]);
  Child program("program", argv[1], "", kDialogClass, WM_COMMAND, MAKEWPARAM(kExitCommand, 0));
  // The bare program: a window, an icon and a timer, nothing else.
  Child baseline("baseline", argv[2], "", kMinimalClass, WM_CLOSE, 0);
  // The same with the meter library loaded and the meters listed once: what any program that
  // reads the meter starts with. Dewlark's memory is measured against it.
  Child withMeter("baseline_meter", argv[2], " meter", kMinimalClass, WM_CLOSE, 0);
  // One piece more, the socket library started, for telling its share from the program's own.
  Child withSockets("baseline_meter_winsock", argv[2], " meter winsock", kMinimalClass, WM_CLOSE, 0);
  // The library loaded and the local time read at every tick, as a schedule on the local minute
  // must; its memory after the idle run is set beside Dewlark's.
  Child withClock("baseline_meter_clock", argv[2], " meter clock", kMinimalClass, WM_CLOSE, 0);
  // All the work that Dewlark's idle minutes cannot do without, with the bare calls: the above,
  // the socket library started, and at each new minute two readings, a record appended and a
  // bounded report. Dewlark's idle time is measured against it.
  Child withWork("baseline_work", argv[2], " meter clock winsock minute", kMinimalClass, WM_CLOSE, 0);

  BenchDesktop desktop;
  if (!desktop.Start()) return Fail("the desktop with its taskbar did not come up");
  if (!WaitUntil(10000, 10, [&] { return !desktop.IsIconShown(); })) return Fail("the taskbar is not empty");

  // The first start of each loads the files from disk; the ones measured find them cached, as a
  // program started at every logon does.
  const std::vector<Child*> children = {&program, &baseline, &withMeter, &withSockets};
  int result = 0;
  for (Child* child : children) {
    if (result == 0) result = MeasureStartup(*child, desktop, environment, folder, false);
  }
  // Each run starts them in another order.
  for (int run = 0; run < startupRuns && result == 0; ++run) {
    for (std::size_t i = 0; i < children.size() && result == 0; ++i) {
      result = MeasureStartup(*children[(run + i) % children.size()], desktop, environment, folder, true);
    }
  }
  if (result != 0) return result;

  const std::size_t linesBefore = CountLines(logPath);
  const std::string minimalLogPath = folder + "\\" + kMinimalLog;
  const std::size_t minimalLinesBefore = CountLines(minimalLogPath);
  const long reportsBefore = server.Answered();
  const long minimalReportsBefore = server.AnsweredApart();
  result = MeasureIdle({&program, &baseline, &withClock, &withWork}, desktop, environment, folder, idleMinutes);
  if (result != 0) return result;

  // The idle run counts only if Dewlark and the baseline that does its work did their minutes'
  // work: a record and a report a minute.
  const long minimalReports = server.AnsweredApart() - minimalReportsBefore;
  const long records = static_cast<long>(CountLines(logPath) - linesBefore);
  const long reports = server.Answered() - reportsBefore - minimalReports;
  const long minimalRecords = static_cast<long>(CountLines(minimalLogPath) - minimalLinesBefore);
  char work[160];
  std::snprintf(work, sizeof work, "%ld records and %ld reports in %d minutes", records, reports, idleMinutes);
  PrintInfo("idle_work", work);
  std::snprintf(work, sizeof work, "%ld records and %ld reports in %d minutes", minimalRecords, minimalReports,
                idleMinutes);
  PrintInfo("idle_work_baseline", work);
  if (records < idleMinutes - 1 || reports < idleMinutes - 1) {
    return Fail("Dewlark did not do its minutes' work during the idle run");
  }
  if (minimalRecords < idleMinutes - 1 || minimalReports < idleMinutes - 1) {
    return Fail("the minimal program did not do its minutes' work during the idle run");
  }
  server.Stop();
  return 0;
}
