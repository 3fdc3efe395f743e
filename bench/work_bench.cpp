// The minute's work and the one-second tick of the real application object, each measured side by
// side with the bare platform calls that the same work cannot do without, in one process, in
// rounds that alternate which side goes first (the minute's sides take turns call by call).
// Prints "sample" lines for the driver script.
//
//   bench_work.exe METER_DLL [ROUNDS MINUTE_ITERATIONS TICK_ITERATIONS SHOWN_ITERATIONS]
//
// The report goes to this program's own server on 127.0.0.1:80, so it must run in a private
// network namespace; the shown tick needs a display.

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/main_dialog_box.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/main_dialog_box_probe.h"
#include "tests/support/test_files.h"
#include "tests/support/test_handles.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/socket_library.h"
#include "common/unique_handle.h"
#include "meter/meter_library.h"
#include "res/resource.h"

namespace {

// No tick's minute is ever 60, so a previous tick "at minute 60" makes every tick a new minute.
const WORD kNoMinute = 60;
const char kReportPath[] = "/bench/store";

struct Settings {
  int rounds = 9;
  int minuteIterations = 300;
  int tickIterations = 200000;
  int shownIterations = 2000;
};

std::string failure;
void KeepMeterMessage(const char* text) {
  failure = text;
}

// Hands the window what a message loop would: painting, and the timer's own ticks (which find
// the minute unchanged and empty settings). Bounded, since a message can come back forever.
void PumpMessages(DWORD forMs) {
  DWORD start = GetTickCount();
  MSG message;
  while (GetTickCount() - start < forMs) {
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    Sleep(1);
  }
}

// How the bare minute's report is exchanged.
enum class Exchange {
  // Non-blocking, every wait a select with a limit, as a program on one thread must do so that a
  // silent server cannot hold it: the least the report can cost when it is bounded.
  kBounded,
  // Blocking connect and reads without a limit: fewer calls, and a program that uses them hangs
  // on a server that accepts and says nothing. Shown only as information.
  kBlocking,
};

const long kWaitLimitMs = 5000;

// The least a minute can cost: the two readings, the record's bytes written with open, seek,
// write and close, the request's bytes sent and the reply read to the close. The blocking
// exchange's receive has no limit of its own: the server always answers and closes, and the
// runner ends the whole program at its deadline.
class BareMinute {
 public:
  BareMinute(Exchange exchange, GetTempHumidTrueProc read, BSTR id, const std::string& logPath,
             const std::string& record, const std::string& request)
      : exchange(exchange), read(read), id(id), logPath(logPath), record(record), request(request) {}

  void Run() const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    double temperature = 0.0;
    double humidity = 0.0;
    read(id, &temperature, &humidity);
    {
      UniqueFile file(
          CreateFileA(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
      SetFilePointer(file.Get(), 0, NULL, FILE_END);
      DWORD written = 0;
      WriteFile(file.Get(), record.data(), static_cast<DWORD>(record.size()), &written, NULL);
    }
    read(id, &temperature, &humidity);
    UniqueSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (exchange == Exchange::kBounded) {
      Bounded(connection.Get());
    } else {
      Blocking(connection.Get());
    }
  }

  const std::string& LogPath() const { return logPath; }

 private:
  static sockaddr_in Server() {
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return server;
  }

  void Blocking(SOCKET s) const {
    sockaddr_in server = Server();
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) return;
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char reply[128];
    while (recv(s, reply, sizeof reply, 0) > 0) {
    }
  }

  // The connect waited for with one select; the request in one send, since a fresh connection
  // takes it whole; the reply waited for, then read until the socket has nothing, waited for
  // again, until the server closes.
  void Bounded(SOCKET s) const {
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return;
    sockaddr_in server = Server();
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
        (WSAGetLastError() != WSAEWOULDBLOCK || !WaitForSocket(s, true, kWaitLimitMs))) {
      return;
    }
    if (send(s, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) return;
    char reply[128];
    bool mustWait = true;
    for (;;) {
      if (mustWait && !WaitForSocket(s, false, kWaitLimitMs)) return;
      int received = recv(s, reply, sizeof reply, 0);
      if (received > 0) {
        mustWait = false;
        continue;
      }
      if (received == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
      mustWait = true;
    }
  }

  Exchange exchange;
  GetTempHumidTrueProc read;
  BSTR id;
  std::string logPath;
  std::string record;
  std::string request;
};

// Sleeps until the second of the system clock changes, for at most 1.5 s, so that the next call
// is the first of its second, as each tick of a one-second timer is.
void WaitForNextSecond() {
  FILETIME start;
  GetSystemTimeAsFileTime(&start);
  const ULONGLONG kTicksPerSecond = 10000000;
  const ULONGLONG second =
      ((static_cast<ULONGLONG>(start.dwHighDateTime) << 32) | start.dwLowDateTime) / kTicksPerSecond;
  const DWORD begun = GetTickCount();
  while (GetTickCount() - begun < 1500) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / kTicksPerSecond != second) return;
    Sleep(1);
  }
}

template <typename Work>
void MeasureOnce(const char* key, Work work) {
  WaitForNextSecond();
  Stopwatch watch;
  work();
  PrintSample(key, watch.ElapsedNs());
}

template <typename Work>
void MeasureBatch(const char* key, int iterations, Work work) {
  Stopwatch watch;
  for (int i = 0; i < iterations; ++i) work();
  PrintSample(key, watch.ElapsedNs() / iterations);
}

// Each round measures every side once, the order turned round each time, so that a machine that
// slows down or speeds up during the run weighs on all sides alike.
template <typename First, typename Second>
void MeasurePair(int round, First first, Second second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

// The sides take turns call by call, another side first at each turn, and each call is timed on
// its own: on a machine shared with other work, a burst of load then falls on every side alike,
// where batches one after the other would each catch a different part of it. Prints each side's
// mean over the round.
void MeasureInterleaved(int iterations, const char* const* keys, const std::function<void()>* work, int sides) {
  std::vector<double> totalNs(static_cast<std::size_t>(sides), 0.0);
  for (int i = 0; i < iterations; ++i) {
    for (int turn = 0; turn < sides; ++turn) {
      const int side = (i + turn) % sides;
      Stopwatch watch;
      work[side]();
      totalNs[static_cast<std::size_t>(side)] += watch.ElapsedNs();
    }
  }
  for (int side = 0; side < sides; ++side) {
    PrintSample(keys[side], totalNs[static_cast<std::size_t>(side)] / iterations);
  }
}

int MeasureMinute(MainDialogBox& box, const BareMinute& bounded, const BareMinute& blocking, const Settings& settings,
                  const BenchServer& server, const std::string& programLog) {
  MainDialogBoxProbe::OutputFilename(box) = programLog;
  MainDialogBoxProbe::OutputHttpUrl(box) = std::string("127.0.0.1") + kReportPath;
  box.Hide();
  // Settles the file system and the sockets before anything counts.
  for (int i = 0; i < 20; ++i) {
    MainDialogBoxProbe::LastTickTime(box).wMinute = kNoMinute;
    box.OnTimer();
    bounded.Run();
    blocking.Run();
  }
  const long answeredBefore = server.Answered();
  const std::size_t programLinesBefore = CountLines(programLog);
  const std::size_t boundedLinesBefore = CountLines(bounded.LogPath());
  const std::size_t blockingLinesBefore = CountLines(blocking.LogPath());

  const char* const keys[] = {"minute.program", "minute.baseline", "minute.blocking"};
  const std::function<void()> work[] = {
      [&] {
        MainDialogBoxProbe::LastTickTime(box).wMinute = kNoMinute;
        box.OnTimer();
      },
      [&] { bounded.Run(); },
      [&] { blocking.Run(); },
  };
  for (int round = 0; round < settings.rounds; ++round) MeasureInterleaved(settings.minuteIterations, keys, work, 3);

  // The figures count only if every side did all its work.
  const long expected = static_cast<long>(settings.rounds) * settings.minuteIterations;
  if (server.Answered() - answeredBefore != 3 * expected) return Fail("the server did not answer every request");
  if (CountLines(programLog) - programLinesBefore != static_cast<std::size_t>(expected)) {
    return Fail("the program's log is missing records");
  }
  if (CountLines(bounded.LogPath()) - boundedLinesBefore != static_cast<std::size_t>(expected) ||
      CountLines(blocking.LogPath()) - blockingLinesBefore != static_cast<std::size_t>(expected)) {
    return Fail("a baseline's log is missing records");
  }
  if (MainDialogBoxProbe::BacklogSize(box) != 0) return Fail("the program kept records back");

  // What one Winsock call costs here, for telling how much of the difference is calls and not
  // bytes: a select on a connected socket that is ready at once.
  UniqueSocket connection(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail("no connection for the single call");
  }
  for (int round = 0; round < settings.rounds; ++round) {
    MeasureBatch("winsock_call.select", 100, [&] {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(connection.Get(), &writable);
      timeval limit = {1, 0};
      select(0, NULL, &writable, NULL, &limit);
    });
  }
  return 0;
}

int MeasureTicks(MainDialogBox& box, GetTempHumidTrueProc read, BSTR id, const Settings& settings) {
  // The minute's outputs stay off, so that the one tick of a run that crosses a minute costs two
  // readings and no more; the medians leave it out anyway.
  MainDialogBoxProbe::OutputFilename(box).clear();
  MainDialogBoxProbe::OutputHttpUrl(box).clear();
  HWND window = box.Window();

  box.Hide();
  PumpMessages(200);
  for (int round = 0; round < settings.rounds; ++round) {
    MeasurePair(
        round, [&] { MeasureBatch("tick_hidden.program", settings.tickIterations, [&] { box.OnTimer(); }); },
        [&] {
          MeasureBatch("tick_hidden.baseline", settings.tickIterations, [] {
            SYSTEMTIME now;
            GetLocalTime(&now);
          });
        });
  }

  // The timer's ticks come one a second, and under Wine the first local time of each second costs
  // more than the next (the time zone is worked out again), so a loop of calls alone would miss
  // what each tick pays.
  for (int round = 0; round < settings.rounds; ++round) {
    MeasurePair(
        round, [&] { MeasureOnce("tick_hidden_second.program", [&] { box.OnTimer(); }); },
        [&] {
          MeasureOnce("tick_hidden_second.baseline", [] {
            SYSTEMTIME now;
            GetLocalTime(&now);
          });
        });
  }

  // A status text of the same form and length as the program's.
  SYSTEMTIME now;
  GetLocalTime(&now);
  double temperature = 0.0;
  double humidity = 0.0;
  read(id, &temperature, &humidity);
  char text[1024];
  std::snprintf(text, sizeof text, "%s\n%04d/%02d/%02d %02d:%02d:%02d\ntemp=%lf humid=%lf",
                reinterpret_cast<const char*>(id), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                temperature, humidity);

  box.Show();
  PumpMessages(500);
  const int n = settings.shownIterations;
  for (int round = 0; round < settings.rounds; ++round) {
    MeasurePair(
        round,
        [&] {
          MeasureBatch("tick_shown.program", n, [&] { box.OnTimer(); });
          PumpMessages(20);
        },
        [&] {
          MeasureBatch("tick_shown.baseline", n, [&] { SetDlgItemTextA(window, IDC_STATUS, text); });
          PumpMessages(20);
          MeasureBatch("tick_shown.bare", n, [&] {
            SYSTEMTIME tick;
            GetLocalTime(&tick);
            double t = 0.0;
            double h = 0.0;
            read(id, &t, &h);
            SetDlgItemTextA(window, IDC_STATUS, text);
          });
          PumpMessages(20);
        });
  }
  box.Hide();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: bench_work.exe METER_DLL [ROUNDS MINUTE TICK SHOWN]");
  Settings settings;
  if (argc >= 6) {
    settings.rounds = std::atoi(argv[2]);
    settings.minuteIterations = std::atoi(argv[3]);
    settings.tickIterations = std::atoi(argv[4]);
    settings.shownIterations = std::atoi(argv[5]);
  }
  if (settings.rounds < 1 || settings.minuteIterations < 1 || settings.tickIterations < 1 ||
      settings.shownIterations < 1) {
    return Fail("every count must be at least 1");
  }

  // The stand-in's default meter: no configuration file is read at each reading.
  SetEnvironmentVariableA("DEWLARK_SIM_CONFIG", NULL);
  if (!LoadMeterLibrary(argv[1], KeepMeterMessage)) return Fail(("the meter library: " + failure).c_str());
  GetTempHumidTrueProc read =
      reinterpret_cast<GetTempHumidTrueProc>(reinterpret_cast<void (*)()>(meterEntryPoints.getTempHumidTrue));
  DeviceList devices;
  EnumerateDevices(devices);
  if (devices.empty()) return Fail("the stand-in lists no meter");
  BSTR id = devices.front().get();

  SocketLibrary socketLibrary;
  if (!socketLibrary.IsStarted()) return Fail("WSAStartup");
  // The logs, removed on every way out.
  TempFolder scratch;
  int result = 0;
  {
    BenchServer server;
    if (!server.Start()) return Fail("no server on 127.0.0.1:80 (run in a private network namespace)");

    // The baseline's bytes have the program's form and length: the record of a tick with the
    // stand-in's values, the request for the same address.
    double temperature = 0.0;
    double humidity = 0.0;
    read(id, &temperature, &humidity);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char record[512];
    std::snprintf(record, sizeof record, "%04d/%02d/%02d %02d:%02d:%02d,%lf,%lf\r\n", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, temperature, humidity);
    char request[512];
    std::snprintf(request, sizeof request, "GET %s?temp=%lf&humid=%lf HTTP/1.0\r\n\r\n", kReportPath, temperature,
                  humidity);
    const std::string programLog = scratch.File("program.csv");
    BareMinute bounded(Exchange::kBounded, read, id, scratch.File("bounded.csv"), record, request);
    BareMinute blocking(Exchange::kBlocking, read, id, scratch.File("blocking.csv"), record, request);

    MainDialogBox box(GetModuleHandleA(NULL), devices);
    if (!box.CreateDialogWindow()) return Fail("the dialog window could not be made");
    UniqueWindow dialog(box.Window());

    result = MeasureMinute(box, bounded, blocking, settings, server, programLog);
    if (result == 0) result = MeasureTicks(box, read, id, settings);

    dialog.Reset();
    PumpMessages(100);
    server.Stop();
  }
  return result;
}
