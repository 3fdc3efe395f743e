#pragma once
// What the station's tests share: temporary folders, the real dewlark-station started as a
// process, and (from http_client.h and client_load.h) HTTP exchanges over real sockets and the
// loads of many clients. Every wait has a deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_load.h"
#include "http_client.h"

namespace station::test {

// True in a build under AddressSanitizer (the station-asan preset). Its shadow memory and
// quarantine make a process's resident size many times the program's own, so a bound on the
// station's memory is checked in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// True when the station under test is its Windows build, run under Wine (the station-wine
// preset): StationBinary() is then a script that runs it through support/wine-station. Its few
// answers that are Windows' own (a reason the system gives, how a stop reaches it) differ.
#if defined(STATION_TEST_WINDOWS_BUILD)
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif
// What the station's log names as the cause of the stop that StationProcess::Stop asks for: a
// SIGTERM on Linux, the message that `dewlark-station stop` posts to its window on Windows.
inline constexpr const char* kStopCause = kWindowsBuild ? "WM_CLOSE" : "SIGTERM";

// The built program, and the root of the source tree (for Dewlark's build and scripts).
std::string StationBinary();
std::string SourceRoot();

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string out, err;
};
// Runs a program to its end (killed at the deadline, which fails the test).
CommandResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 60s);
CommandResult RunStation(const std::vector<std::string>& args, std::chrono::milliseconds deadline = 60s);

// A running `dewlark-station serve`. Listens on 127.0.0.1 on a free port unless told otherwise.
class StationProcess {
 public:
  struct Options {
    std::vector<std::string> extraArgs;  // e.g. --allow, --tokens-only, more --listen
    bool defaultListen = true;           // add --listen 127.0.0.1:0
    std::vector<std::string> prefix;     // run through this (e.g. setpriv ...)
  };
  StationProcess(const std::string& dataFolder, Options options);
  explicit StationProcess(const std::string& dataFolder) : StationProcess(dataFolder, Options{}) {}
  ~StationProcess();  // SIGKILL when still running
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // SIGTERM (under Wine, the launcher makes it Windows' stop), then the exit status (-1 when it
  // had to be killed at the deadline).
  int Stop(std::chrono::milliseconds deadline = 20s);
  void Kill();
  // Standard error so far, and waiting for a line holding `text` (false at once when the
  // station has ended without it).
  std::string Log() const;
  bool WaitForLog(const std::string& text, std::chrono::milliseconds deadline) const;

 private:
  void ReadLog(int fd);
  // Once the process is gone: its standard error's end (at most 10 s: a test fails, rather than
  // hangs, when something the station started still holds it), and the reader joined.
  void AwaitLogEnd();
  pid_t pid_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string log_;
  bool logEnded_ = false;               // the station closed its standard error: it has ended
  std::atomic<bool> abandoned_{false};  // the reader is to give up
  std::thread reader_;
};

// Makes the folder's database as serve does (no other command makes one): serve started on
// loopback and stopped.
void MakeDatabase(const std::string& dataFolder);

nlohmann::json GetJson(int port, const std::string& target);

// A program running in the background in a process group of its own, its output in a file;
// stopped with its whole group (SIGTERM, then SIGKILL past the deadline).
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    const std::string& outputFile);
  ~BackgroundProgram() { Stop(); }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  bool Running();
  void Stop(std::chrono::milliseconds deadline = 30s);

 private:
  pid_t pid_ = -1;
};

}  // namespace station::test
