#include "station_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace station::test {

std::string StationBinary() {
  return STATION_BINARY;
}
std::string SourceRoot() {
  return STATION_SOURCE_ROOT;
}

TempFolder::TempFolder() {
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real name
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "station-test.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// A negative descriptor leaves that stream as inherited from the test.
pid_t Spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test that dies (a crash, a closed pipe) takes its station and commands with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps streams 1 and 2 while
    // the O_CLOEXEC originals vanish at exec.
    if (outFd >= 0) dup2(outFd, 1);
    if (errFd >= 0) dup2(errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 is also what a shell reports for a command not found.
    _exit(127);
  }
  return pid;
}

// Waits for the child until the deadline; kills it past the deadline. The exit code, or -1.
int WaitChild(pid_t pid, Clock::time_point end) {
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // A death by signal follows the shell's convention: SIGKILL, 9, gives 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so that no zombie stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

// Output goes to files, not pipes: nothing reads while the child runs, and a full pipe would block
// it until the deadline. The files are read only once the child has ended.
CommandResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  TempFolder folder;
  std::string outPath = folder / "out", errPath = folder / "err";
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = Spawn(argv, out, err);
  close(out);
  close(err);
  CommandResult result;
  result.exitCode = WaitChild(pid, Clock::now() + deadline);
  auto slurp = [](const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
  };
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

CommandResult RunStation(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  std::vector<std::string> argv{StationBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, deadline);
}

StationProcess::StationProcess(const std::string& dataFolder, Options options) {
  std::vector<std::string> argv = options.prefix;
  argv.push_back(StationBinary());
  argv.insert(argv.end(), {"serve", "--data", dataFolder});
  if (options.defaultListen) argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
  argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = Spawn(argv, -1, pipeFds[1]);
  close(pipeFds[1]);
  reader_ = std::thread([this, fd = pipeFds[0]] { ReadLog(fd); });
  if (!WaitForLog("listening on", 20s)) {
    Kill();  // and its log's reader joined, before this object is given up
    throw std::runtime_error("the station did not start listening: " + Log());
  }
  std::smatch match;
  std::string log = Log();
  if (std::regex_search(log, match, std::regex("listening on [^\\n]*:([0-9]+)\\n"))) port_ = std::stoi(match[1]);
}

StationProcess::~StationProcess() {
  Kill();
  if (reader_.joinable()) reader_.join();
}

void StationProcess::ReadLog(int fd) {
  char buffer[4096];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) {
      if (abandoned_) break;
      continue;
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    log_.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  logEnded_ = true;
  changed_.notify_all();
}

int StationProcess::Stop(std::chrono::milliseconds deadline) {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int code = WaitChild(pid_, Clock::now() + deadline);
  pid_ = -1;
  AwaitLogEnd();
  return code;
}

void StationProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  WaitChild(pid_, Clock::now() + 10s);
  pid_ = -1;
  AwaitLogEnd();
}

void StationProcess::AwaitLogEnd() {
  if (!reader_.joinable()) return;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended = changed_.wait_for(lock, 10s, [&] { return logEnded_; });
  }
  if (!ended) {
    abandoned_ = true;
    ADD_FAILURE() << "the station's standard error was still open 10 s after its end: a process it started runs on";
  }
  reader_.join();
}

std::string StationProcess::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

bool StationProcess::WaitForLog(const std::string& text, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A station that has ended writes nothing more: no use waiting out the deadline.
  changed_.wait_for(lock, deadline, [&] { return logEnded_ || log_.find(text) != std::string::npos; });
  return log_.find(text) != std::string::npos;
}

void MakeDatabase(const std::string& dataFolder) {
  StationProcess station(dataFolder);
  if (int status = station.Stop(); status != 0) {
    throw std::runtime_error("serve ended with " + std::to_string(status) + " making the database: " + station.Log());
  }
}

nlohmann::json GetJson(int port, const std::string& target) {
  HttpResult result = Get(port, target);
  if (!result.answered) throw std::runtime_error("no answer to " + target);
  // With exceptions off, bad JSON gives a discarded value, so the error can name the target and
  // quote the body.
  auto parsed = nlohmann::json::parse(result.body, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("not JSON from " + target + ": " + result.body);
  return parsed;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                     const std::string& outputFile) {
  int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    // Both streams share one open file and thus one offset, so their output interleaves instead of
    // overwriting.
    dup2(out, 1);
    dup2(out, 2);
    // Entries have the form NAME=VALUE. putenv keeps the pointer, which holds because the strings
    // live until exec; set before execvp, a PATH given here also steers its search.
    for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid_, pid_);  // also here, so that the group exists before Stop can be called
  close(out);
}

bool BackgroundProgram::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  // Asking also reaps: waitpid gives 0 while the program runs and its pid once it has ended.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void BackgroundProgram::Stop(std::chrono::milliseconds deadline) {
  if (pid_ < 0) return;
  // A negative pid signals the whole group, so children the program started get it as well; the
  // loop below waits for the leader alone.
  kill(-pid_, SIGTERM);
  auto end = Clock::now() + deadline;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  kill(-pid_, SIGKILL);  // whatever of the group is left
  pid_ = -1;
}

}  // namespace station::test
