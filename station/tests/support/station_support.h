#pragma once
// What the station's tests share: temporary folders, the real dewlark-station started as a
// process, and HTTP exchanges over real sockets whose answers Beast's parser reads. Every wait
// has a deadline.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace station::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
  // SIGTERM, then the exit status (-1 when it had to be killed at the deadline).
  int Stop(std::chrono::milliseconds deadline = 20s);
  void Kill();
  // Standard error so far, and waiting for a line holding `text`.
  std::string Log() const;
  bool WaitForLog(const std::string& text, std::chrono::milliseconds deadline) const;

 private:
  void ReadLog(int fd);
  pid_t pid_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string log_;
  std::thread reader_;
};

// Makes the folder's database as serve does (no other command makes one): serve started on
// loopback and stopped.
void MakeDatabase(const std::string& dataFolder);

struct HttpResult {
  bool answered = false;  // a whole answer arrived
  int status = 0;
  std::string body;
  std::string contentType;
  bool closed = false;  // the server closed the connection after it (or without one)
};

// One connection: sends `bytes` (at once) and reads one answer with Beast's parser.
HttpResult Exchange(const std::string& address, int port, const std::string& bytes,
                    std::chrono::milliseconds deadline = 10s, const std::string& sourceAddress = "");
// "GET TARGET HTTP/1.0" with no header lines, as Dewlark sends.
HttpResult Get(int port, const std::string& target, std::chrono::milliseconds deadline = 10s);
nlohmann::json GetJson(int port, const std::string& target);

// A connection kept open, for keep-alive and slow clients.
class Connection {
 public:
  Connection(const std::string& address, int port, const std::string& sourceAddress = "");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Send(const std::string& bytes);
  HttpResult ReadAnswer(std::chrono::milliseconds deadline);
  // True when the server closes the connection (reads EOF) within the deadline.
  bool ClosedWithin(std::chrono::milliseconds deadline);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read past the last answer
};

std::string UrlEncode(const std::string& text);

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
