// What only the Windows build does, its exe run under Wine as a user of that PC would run it: start
// and stop (serve in the background, found again by its data folder), the address start is
// refused, what serve refuses there, the log file in the data folder, and a data folder whose name
// is not ASCII. Run in a network namespace of its own, so that port 80, serve's default there, is
// the test's.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "station_support.h"

namespace station::test {
namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A Linux path as Wine names it on drive Z:, the root of the Linux files.
std::string DriveZ(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// The launcher (StationBinary) gives each command a Wine prefix of its own. A session is one
// prefix for several commands, as one user's Windows: `stop` finds the station that `start` made
// there. A copy of the launcher's template; the launcher's guard ends every process of the prefix
// and removes it once this object, or the test process however it ended, is gone.
class WineSession {
 public:
  WineSession() {
    const char* given = std::getenv("STATION_WINE_TEMPLATE");
    std::string templatePrefix = given != nullptr && *given != '\0' ? given : STATION_WINE_TEMPLATE_DIR;
    if (!std::filesystem::exists(templatePrefix + "/.station-ready")) {
      // The launcher makes the template on its first run.
      CommandResult version = RunStation({"--version"}, 120s);
      if (version.exitCode != 0) throw std::runtime_error("the launcher made no Wine prefix: " + version.err);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "station-session.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    work_ = pattern;
    prefix_ = work_ + "/prefix";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    guard_ = fork();
    if (guard_ < 0) throw std::runtime_error("fork failed");
    if (guard_ == 0) {
      // In a session of its own, so that it outlives a test killed with its process group.
      setsid();
      dup2(fds[0], 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(kLauncher, kLauncher, "--guard", work_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    guardPipe_ = fds[1];
    CommandResult copied = RunProgram({"cp", "-a", templatePrefix, prefix_});
    if (copied.exitCode != 0) throw std::runtime_error("cannot copy the Wine prefix: " + copied.err);
  }

  ~WineSession() {
    close(guardPipe_);  // the guard's end of file: it ends the prefix's processes and removes it
    auto end = Clock::now() + 30s;
    int status = 0;
    while (waitpid(guard_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        ADD_FAILURE() << "the Wine session's guard did not end within 30 s";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  // The exe with these arguments in this session, to its end (output and errors in files: a
  // station that start leaves running holds what it inherited).
  CommandResult Run(const std::vector<std::string>& args, std::chrono::milliseconds deadline = 60s) const {
    std::vector<std::string> argv{"env",
                                  "-u",
                                  "DISPLAY",
                                  "WINEPREFIX=" + prefix_,
                                  "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=",
                                  "LC_ALL=C.UTF-8",
                                  "wine",
                                  STATION_WINDOWS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, deadline);
  }

 private:
  static constexpr const char* kLauncher = STATION_WINE_LAUNCHER;
  std::string work_, prefix_;
  int guardPipe_ = -1;
  pid_t guard_ = -1;
};

// A listening socket of this test's own on 127.0.0.1:port, the program that holds the address.
class HeldPort {
 public:
  explicit HeldPort(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Past the connections a station closed on this port a moment ago (TIME_WAIT), as a server
    // would bind it.
    int on = 1;
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0) {
      throw std::runtime_error("cannot hold 127.0.0.1:" + std::to_string(port));
    }
  }
  ~HeldPort() { close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_;
};

// The user's way: start, reports arriving, stop; and stop again once none runs. The folder's name
// has a space and a letter outside ASCII, which start hands on to serve and stop finds it by.
TEST(StartAndStop, StartRunsServeInTheBackgroundAndStopEndsItAfterItsLastAnswer) {
  TempFolder temp;
  std::string data = temp / "Daten von Jürgen";
  WineSession session;
  CommandResult started = session.Run({"start", "--data", data});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  EXPECT_EQ(started.out, "the station is running at http://127.0.0.1/\n");
  EXPECT_EQ(Get(80, "/healthz").status, 200);  // start has ended; its serve goes on

  CommandResult stopped;
  std::vector<ReportOutcome> outcomes;
  {
    ReportLoad load({.port = 80, .path = "/stop"});
    std::this_thread::sleep_for(1s);
    stopped = session.Run({"stop", "--data", data});
    outcomes = load.Stop();
  }
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "the station on " + data + " has stopped\n");
  EXPECT_FALSE(Get(80, "/healthz", 2s).answered);  // ended, not only quiet
  long long acknowledged = 0, unavailable = 0;
  for (const ReportOutcome& o : outcomes) {
    if (o.answered && o.status == 200) ++acknowledged;
    if (o.answered && o.status != 200) ++unavailable;
  }
  EXPECT_EQ(unavailable, 0);
  ASSERT_GT(acknowledged, 20);

  // serve's log, in the data folder only (start gave it no console).
  std::string log = ReadWholeFile(data + "/station.log");
  for (const std::string& line :
       {std::string("dewlark-station: listening on 127.0.0.1:80\n"), "dewlark-station: started, data in " + data + "\n",
        std::string("dewlark-station: stopping on ") + kStopCause + "\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The last line says that nothing was left unanswered.
  EXPECT_TRUE(log.ends_with(" dewlark-station: stopped\n")) << log;

  // Every report answered 200 is stored, and no other: the count list shows.
  CommandResult listed = session.Run({"list", "--data", data});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::smatch count;
  ASSERT_TRUE(std::regex_search(listed.out, count, std::regex("^/stop\t[^\t]*\t([0-9]+) readings\t"))) << listed.out;
  EXPECT_EQ(std::stoll(count[1]), acknowledged);

  CommandResult again = session.Run({"stop", "--data", data});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "no station is running on " + data + "\n");
}

// Without --data, the signed-in user's folder, which serve and start would use.
TEST(StartAndStop, StopWithNoStationRunningSaysSoAndSucceeds) {
  CommandResult stopped = RunStation({"stop"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_TRUE(std::regex_match(
      stopped.out, std::regex(R"(no station is running on C:\\users\\[^\\]+\\AppData\\Local\\Dewlark\\station\n)")))
      << stopped.out;
}

// A Linux program holds the address: Wine cannot name it, as Windows cannot name every owner.
TEST(StartAndStop, ATakenAddressIsSaidAndNothingStarts) {
  TempFolder temp;
  std::string data = temp / "data";
  HeldPort held(80);
  CommandResult started = RunStation({"start", "--data", data});
  EXPECT_EQ(started.exitCode, 4) << started.out << started.err;
  EXPECT_EQ(started.err, "dewlark-station: 127.0.0.1:80 is taken by another program\n");
  EXPECT_EQ(started.out, "");
  EXPECT_FALSE(std::filesystem::exists(data));  // no serve was started to make it
  // serve itself tries, and says the same in its log.
  CommandResult served = RunStation({"serve", "--data", data});
  EXPECT_EQ(served.exitCode, 1) << served.err;
  EXPECT_NE(served.err.find("cannot serve: "), std::string::npos) << served.err;
  EXPECT_NE(served.err.find("127.0.0.1:80"), std::string::npos) << served.err;
  EXPECT_NE(served.err.find("address already in use (taken by another program)"), std::string::npos) << served.err;
  EXPECT_NE(ReadWholeFile(data + "/station.log").find("(taken by another program)"), std::string::npos);
}

TEST(WindowsOnlyRefusals, MailAndACaFileAreRefusedAtTheStart) {
  TempFolder temp;
  std::string caFile = temp / "ca.pem";
  WriteWholeFile(caFile, "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
  const char* kNoMail = "dewlark-station: mail is not available in the Windows build; use a webhook\n";
  const char* kNoCaFile = "certutil -user -addstore Root FILE) and leave --ca-file out\n";
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"serve", "--listen", "127.0.0.1:0", "--smtp", "127.0.0.1:25", "--mail-from", "station@example.org"}, kNoMail},
      {{"serve", "--listen", "127.0.0.1:0", "--ca-file", caFile}, kNoCaFile},
      {{"start", "--ca-file", caFile}, kNoCaFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    std::string data = temp / ("data-" + std::to_string(&c - cases));
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--data", data});
    CommandResult result = RunStation(args, 20s);  // a serve that was not refused would run on
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: dewlark-station " + c.args.front()), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(data));  // refused before anything was made
  }
}

// A rule that mails cannot be made here; one that came with a database from the Linux station is
// not delivered, and says why.
TEST(WindowsOnlyRefusals, AMailTargetIsRefusedByAlertAddAndNotDelivered) {
  TempFolder temp;
  std::string data = temp / "data";
  MakeDatabase(data);
  // The Linux build of the same source, as the station the database came from.
  CommandResult added = RunProgram({STATION_LINUX_BINARY, "add", "--data", data, "Lab"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  std::string key = added.out.substr(0, added.out.find('\n'));
  std::vector<std::string> rule = {"alert",       "add",   "--data", data,     key,
                                   "temperature", "above", "30",     "--mail", "ann@example.org"};
  CommandResult onLinux = RunProgram({STATION_LINUX_BINARY, "alert", "add", "--data", data, key, "temperature", "above",
                                      "30", "--mail", "ann@example.org"});
  ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err;
  std::string id = onLinux.out.substr(0, onLinux.out.find('\t'));

  CommandResult onWindows = RunStation(rule);
  EXPECT_EQ(onWindows.exitCode, 2) << onWindows.err;
  EXPECT_EQ(onWindows.err, "dewlark-station: mail is not available in the Windows build; use a webhook\n");
  CommandResult tested = RunStation({"alert", "test", "--data", data, id});
  EXPECT_EQ(tested.exitCode, 1) << tested.err;
  EXPECT_EQ(tested.out,
            "not delivered to ann@example.org: mail is not available in the Windows build; use a webhook\n");
  // The one rule is the Linux station's: nothing was added here.
  CommandResult listed = RunProgram({STATION_LINUX_BINARY, "alert", "list", "--data", data});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
}

// A user's folder such as C:\Users\Jürgen: serve, add, import and backup all find the same one,
// named with '/' as Linux names it or with '\' as Windows does; the log file is there, every line
// serve wrote with its time.
TEST(DataFolder, ANameOutsideAsciiServesAddsImportsAndBacksUp) {
  TempFolder temp;
  std::string data = temp / "Jürgen";
  std::string windowsData = DriveZ(data);
  StationProcess station(data);
  CommandResult added = RunStation({"add", "--data", windowsData, "Küche"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  std::string key = added.out.substr(0, added.out.find('\n'));
  std::string csv = data + "/Messwerte März.csv";
  WriteWholeFile(csv,
                 "2024/03/01 10:00:00,20.500000,40.000000\r\n"
                 "2024/03/01 10:01:00,20.750000,40.250000\r\n"
                 "2024/03/01 10:02:00,21.000000,40.500000\r\n");
  CommandResult imported = RunStation({"import", "--data", data, "--station", key, "--timezone", "UTC", csv});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_NE(imported.out.find("added 3, skipped as already there 0, refused 0"), std::string::npos) << imported.out;

  nlohmann::json list = GetJson(station.port(), "/api/stations");
  ASSERT_EQ(list["stations"].size(), 1u) << list;
  EXPECT_EQ(list["stations"][0]["name"], "Küche");
  EXPECT_EQ(list["stations"][0]["count"], 3);

  CommandResult backedUp = RunStation({"backup", "--data", windowsData, windowsData + "\\Kopie.db"});
  ASSERT_EQ(backedUp.exitCode, 0) << backedUp.err;
  EXPECT_EQ(backedUp.out, "backed up " + windowsData + "\\station.db to " + windowsData + "\\Kopie.db\n");
  EXPECT_GT(std::filesystem::file_size(data + "/Kopie.db"), 0u);

  ASSERT_EQ(station.Stop(), 0) << station.Log();
  // The Linux folder of that name holds it all: no second folder of another spelling was made.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Jürgen"});
  std::string file = ReadWholeFile(data + "/station.log");
  std::istringstream lines(station.Log());
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    EXPECT_TRUE(std::regex_search(
        file, std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z " +
                         std::regex_replace(line, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n")))
        << line << "\n"
        << file;
  }
  EXPECT_GE(seen, 4);  // listening, started, stopping, stopped
  EXPECT_NE(file.find("started, data in " + data + "\n"), std::string::npos) << file;
}

}  // namespace
}  // namespace station::test
