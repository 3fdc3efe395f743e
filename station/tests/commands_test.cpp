// The command line and what the commands do around the database: the forms of options by table,
// help and version on standard output, usage errors on standard error with status 2, no command
// but serve making a database, a root-run command acting as the data folder's owner, the log's
// form under the journal and the notices to systemd.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <set>

#include "core/command_line.h"
#include "core/metrics_text.h"
#include "station_support.h"

namespace station::test {
namespace {

struct LineCase {
  std::vector<std::string> args;
  CommandLine::Action action;
  const char* data;      // --data's value when run, or a text the message holds
  const char* operands;  // joined with '|' when run
};

TEST(CommandLineParse, ReadsEveryFormAndRefusesTheRest) {
  using A = CommandLine::Action;
  const LineCase cases[] = {
      {{"add", "--data", "/d", "Lab"}, A::kRun, "/d", "Lab"},
      {{"add", "--data=/d", "Lab"}, A::kRun, "/d", "Lab"},
      {{"add", "Lab", "--data", "/d"}, A::kRun, "/d", "Lab"},
      {{"add", "Lab"}, A::kRun, "/var/lib/dewlark-station", "Lab"},
      {{"add", "--data", "/d", "--", "--odd name"}, A::kRun, "/d", "--odd name"},
      {{"rename", "--", "/r/x", "-"}, A::kRun, "/var/lib/dewlark-station", "/r/x|-"},
      {{"import", "--station=/lab", "a.csv", "b.csv"}, A::kRun, "/var/lib/dewlark-station", "a.csv|b.csv"},
      {{"list", "--data", "/a=b"}, A::kRun, "/a=b", ""},
      {{"serve", "--listen", "127.0.0.1:1", "--listen=[::1]:2", "--tokens-only"},
       A::kRun,
       "/var/lib/dewlark-station",
       ""},
      {{"serve", "--allow-read=10.0.0.0/8", "--trusted-proxy", "127.0.0.1", "--allow-report", "192.0.2.0/24"},
       A::kRun,
       "/var/lib/dewlark-station",
       ""},
      {{"backup", "--data", "/d", "/tmp/copy.db"}, A::kRun, "/d", "/tmp/copy.db"},
      {{"backup", "--data", "/d"}, A::kUsageError, "backup takes FILE", ""},
      {{"--help"}, A::kHelp, "usage:", ""},
      {{"help", "import"}, A::kHelp, "--timezone ZONE", ""},
      {{"serve", "--help"}, A::kHelp, "--listen ADDR:PORT", ""},
      {{"add", "--data", "/d", "-h"}, A::kHelp, "NAME", ""},
      {{"--version"}, A::kVersion, "dewlark-station 9.8.7\n", ""},
      {{}, A::kUsageError, "name a command", ""},
      {{"frobnicate"}, A::kUsageError, "unknown command frobnicate", ""},
      {{"--data", "/d", "list"}, A::kUsageError, "name a command before its options", ""},
      {{"add", "--data", "/a", "--data", "/b", "Lab"}, A::kUsageError, "--data given twice", ""},
      {{"add", "--data=/a", "--data=/a", "Lab"}, A::kUsageError, "--data given twice", ""},
      {{"add", "Lab", "--data"}, A::kUsageError, "--data needs a value", ""},
      {{"add", "--data=", "Lab"}, A::kUsageError, "--data needs a value", ""},
      {{"add", "--tokens-only", "Lab"}, A::kUsageError, "unknown option --tokens-only for add", ""},
      {{"serve", "--tokens-only=yes"}, A::kUsageError, "--tokens-only takes no value", ""},
      {{"add", "-x", "Lab"}, A::kUsageError, "unknown option -x", ""},
      {{"add"}, A::kUsageError, "add takes NAME", ""},
      {{"add", "A", "B"}, A::kUsageError, "add takes NAME", ""},
      {{"list", "extra"}, A::kUsageError, "list takes no operands", ""},
      {{"import", "a.csv"}, A::kUsageError, "import needs --station KEY", ""},
      {{"import", "--station", "/lab"}, A::kUsageError, "import takes FILE...", ""},
      {{"import", "--station", "/a", "--station", "/b", "f"}, A::kUsageError, "--station given twice", ""},
  };
  for (const LineCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    CommandLine line = ParseCommandLine(c.args, "9.8.7");
    ASSERT_EQ(line.action, c.action) << shown << "\n" << line.text;
    if (c.action == A::kRun) {
      EXPECT_EQ(line.command, c.args.front()) << shown;
      EXPECT_EQ(line.One("data"), c.data) << shown;
      std::string operands;
      for (const auto& o : line.operands) operands += (operands.empty() ? "" : "|") + o;
      EXPECT_EQ(operands, c.operands) << shown;
    } else {
      EXPECT_NE(line.text.find(c.data), std::string::npos) << shown << "\n" << line.text;
    }
    if (c.action == A::kUsageError) {  // the message, then how the command is used
      EXPECT_EQ(line.text.rfind("dewlark-station: ", 0), 0u) << line.text;
      EXPECT_NE(line.text.find("usage:"), std::string::npos) << line.text;
    }
  }
  CommandLine serve = ParseCommandLine({"serve", "--listen", "127.0.0.1:1", "--listen=[::1]:2", "--tokens-only"}, "");
  EXPECT_EQ(serve.All("listen"), (std::vector<std::string>{"127.0.0.1:1", "[::1]:2"}));
  EXPECT_TRUE(serve.Has("tokens-only"));
  EXPECT_FALSE(serve.Has("allow"));
}

TEST(CommandLineProgram, HelpAndVersionOnStandardOutputUsageErrorsOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // what standard output holds (standard error then is empty), or nullptr
    const char* err;  // what standard error holds (standard output then is empty), or nullptr
  };
  const Case cases[] = {
      {{"--version"}, 0, "dewlark-station " DEWLARK_STATION_VERSION "\n", nullptr},
      {{"--help"}, 0, "dewlark-station import [--data DIR] --station KEY", nullptr},
      {{"serve", "--help"}, 0, "usage: dewlark-station serve", nullptr},
      {{"import", "--help"}, 0, "--timezone ZONE", nullptr},
      {{}, 2, nullptr, "usage:"},
      {{"frobnicate"}, 2, nullptr, "unknown command frobnicate"},
      {{"add", "--data", "/a", "--data", "/b", "X"}, 2, nullptr, "--data given twice"},
      {{"serve", "--listen", "nowhere"}, 2, nullptr, "not an ADDRESS:PORT: nowhere"},
  };
  for (const Case& c : cases) {
    CommandResult r = RunStation(c.args);
    std::string shown = c.args.empty() ? "(nothing)" : c.args.front();
    EXPECT_EQ(r.exitCode, c.status) << shown << "\n" << r.err;
    if (c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << "\n" << r.out;
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
      EXPECT_EQ(r.out, "") << shown;
    }
  }
  EXPECT_EQ(RunStation({"--version"}).out, "dewlark-station " DEWLARK_STATION_VERSION "\n");
}

TEST(NoDatabase, OnlyServeMakesOne) {
  TempFolder folder;
  std::string missing = folder / "mistyped";
  std::ofstream(folder / "ok.csv") << "2024/07/05 14:03:00,24.500000,51.250000\r\n";
  const std::vector<std::vector<std::string>> commands = {
      {"add", "--data", missing, "Lab"},
      {"list", "--data", missing},
      {"rename", "--data", missing, "/lab", "Lab"},
      {"import", "--data", missing, "--station", "/lab", "--timezone", "UTC", folder / "ok.csv"},
  };
  for (const auto& command : commands) {
    CommandResult r = RunStation(command);
    EXPECT_EQ(r.exitCode, 1) << command.front();
    EXPECT_NE(r.err.find("dewlark-station: no database in " + missing), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(missing)) << command.front() << " made " << missing;
  }
  // An existing folder without a database is as good as none.
  std::filesystem::create_directory(missing);
  EXPECT_EQ(RunStation(commands.front()).exitCode, 1);
  EXPECT_TRUE(std::filesystem::is_empty(missing));
  MakeDatabase(missing);
  EXPECT_EQ(RunStation(commands.front()).exitCode, 0);
}

TEST(ImportFiles, AnUnreadableFileAddsNothing) {
  TempFolder folder;
  std::string data = folder / "data";
  MakeDatabase(data);
  std::ofstream(folder / "ok.csv") << "2024/07/05 14:03:00,24.500000,51.250000\r\n";
  std::filesystem::create_directory(folder / "folder.csv");
  struct Case {
    std::string file;
    const char* reason;
  };
  // Windows refuses to open a folder as a file with "access denied".
  const char* folderReason = kWindowsBuild ? "Permission denied" : "Is a directory";
  for (const Case& c :
       {Case{folder / "missing.csv", "No such file or directory"}, Case{folder / "folder.csv", folderReason}}) {
    CommandResult r =
        RunStation({"import", "--data", data, "--station", "/lab", "--timezone", "UTC", folder / "ok.csv", c.file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("dewlark-station: cannot read " + c.file + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(RunStation({"list", "--data", data}).out, "") << "a station was made for " << c.file;
  }
}

TEST(ImportFiles, ReadsLineByLineAndRefusesAnOverlongLine) {
  TempFolder folder;
  std::string data = folder / "data";
  MakeDatabase(data);
  // Many lines, so that the reader's buffer fills and moves many times, one of them far longer
  // than any line Dewlark writes, and the last without a line end.
  std::string text;
  const int kLines = 20000;
  for (int i = 0; i < kLines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "2024/07/%02d %02d:%02d:00,%d.500000,51.250000\r\n", 1 + i / 1440, (i / 60) % 24,
                  i % 60, i % 40);
    text += line;
    if (i == 5000) text += std::string(100000, '7') + "\r\n";
  }
  text += "2024/08/01 00:00:00,1.000000,2.000000";
  std::ofstream(folder / "long.csv", std::ios::binary) << text;
  CommandResult r =
      RunStation({"import", "--data", data, "--station", "/lab", "--timezone", "UTC", folder / "long.csv"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("added " + std::to_string(kLines + 1) + ", skipped as already there 0, refused 1;"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, folder / "long.csv" + ":5002: longer than any line Dewlark writes\n");
  StationProcess station(data);
  HttpResult csv = Get(station.port(), "/api/readings.csv?station=%2Flab&from=2024-07-01T00:00:00Z");
  ASSERT_EQ(csv.status, 200);
  std::string expected = text.substr(0, text.find(std::string(100000, '7'))) +
                         text.substr(text.find(std::string(100000, '7')) + 100002) + "\r\n";
  EXPECT_EQ(csv.body, expected);
}

// The uid and gid of nobody, as the machine names them.
std::pair<uid_t, gid_t> Nobody() {
  CommandResult uid = RunProgram({"id", "-u", "nobody"});
  CommandResult gid = RunProgram({"id", "-g", "nobody"});
  return {static_cast<uid_t>(std::stoul(uid.out)), static_cast<gid_t>(std::stoul(gid.out))};
}

TEST(RootOnAServiceFolder, ActsAsTheFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the machine's tests run";
  auto [uid, gid] = Nobody();
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);  // nobody must reach the data folder
  std::string data = folder / "data";
  ASSERT_TRUE(std::filesystem::create_directory(data));
  ASSERT_EQ(chown(data.c_str(), uid, gid), 0);

  CommandResult refused = RunStation({"add", "--data", data, "Lab"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("no database in " + data), std::string::npos) << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(data));

  StationProcess::Options asNobody{
      {}, true, {"setpriv", "--reuid=nobody", "--regid=" + std::to_string(gid), "--clear-groups", "--"}};
  {
    StationProcess made(data, asNobody);
    ASSERT_EQ(made.Stop(), 0);
  }
  CommandResult added = RunStation({"add", "--data", data, "Lab"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  std::string key = added.out.substr(0, added.out.find('\n'));
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    struct stat status {};
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, uid) << entry.path();
    EXPECT_EQ(status.st_gid, gid) << entry.path();
  }
  StationProcess service(data, asNobody);
  EXPECT_EQ(Get(service.port(), key + "?temp=21.5&humid=40").status, 200);
  // Every file the service and root's commands made, -wal and -shm among them, is nobody's.
  EXPECT_EQ(RunStation({"list", "--data", data}).exitCode, 0);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    struct stat status {};
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, uid) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 3) << "station.db with its -wal and -shm while serve runs";
  nlohmann::json stations = GetJson(service.port(), "/api/stations");
  ASSERT_EQ(stations["stations"].size(), 1u);
  EXPECT_FALSE(stations["stations"][0]["latest"].is_null());
  ASSERT_EQ(service.Stop(), 0);

  // A file only root may read is still imported (it is opened before the command becomes the
  // owner), and what the owner may not write, root's command does not write either.
  std::string secret = folder / "root-only.csv";
  std::ofstream(secret) << "2024/07/05 14:03:00,24.500000,51.250000\r\n";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  CommandResult imported = RunStation({"import", "--data", data, "--station", key, "--timezone", "UTC", secret});
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_NE(imported.out.find("added 1,"), std::string::npos) << imported.out;
  ASSERT_EQ(chmod((data + "/station.db").c_str(), 0444), 0);
  CommandResult readOnly = RunStation({"add", "--data", data, "Cellar"});
  EXPECT_EQ(readOnly.exitCode, 1) << readOnly.out;
  EXPECT_NE(readOnly.err.find("cannot add the station: "), std::string::npos) << readOnly.err;
}

TEST(ServiceLog, PrioritiesUnderTheJournalTheProgramNameElsewhere) {
  TempFolder data;
  // JOURNAL_STREAM names the device and inode of the stream standard error is, as systemd sets it.
  StationProcess journal(
      data.path(), {{}, true, {"sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "sh"}});
  ASSERT_EQ(journal.Stop(), 0);
  std::string log = journal.Log();
  EXPECT_NE(log.find("<6>listening on 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("dewlark-station:"), std::string::npos) << log;
  for (std::size_t start = 0; start < log.size(); start = log.find('\n', start) + 1) {
    EXPECT_EQ(log[start], '<') << log.substr(start, log.find('\n', start) - start);
  }
  // A JOURNAL_STREAM inherited from elsewhere is not this standard error: plain lines.
  StationProcess plain(data.path(), {{}, true, {"env", "JOURNAL_STREAM=1:1"}});
  ASSERT_EQ(plain.Stop(), 0);
  EXPECT_NE(plain.Log().find("dewlark-station: listening on 127.0.0.1:"), std::string::npos) << plain.Log();
  EXPECT_EQ(plain.Log().find("<6>"), std::string::npos);
  // An error is an error, with what was being done and the system's reason.
  TempFolder folder;
  std::ofstream(folder / "file") << "";
  CommandResult failed = RunProgram({"sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "sh",
                                     StationBinary(), "serve", "--data", folder / "file", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err.rfind("<3>", 0), 0u) << failed.err;
}

TEST(MetricsText, NumbersShortestBuildInfoAndProcessStart) {
  const std::pair<double, const char*> numbers[] = {
      {0.0005, "0.0005"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1767400000.25, "1767400000.25"},
      {0, "0"},
      {-3.75, "-3.75"},
      {1e-9, "1e-09"},
      {1e300, "1e+300"},
      {1767400000, "1767400000"},
      {1.0 / 0.0, "+Inf"},
      {-1.0 / 0.0, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (auto [value, text] : numbers) EXPECT_EQ(FormatMetricNumber(value), text);
  MetricsSnapshot s;
  s.commitSeconds.upperBounds = {0.0005, 0.001};
  s.commitSeconds.counts = {1, 0, 0};
  s.commitSeconds.sum = 0.0003;
  s.version = "1.2.3";
  s.processStartSeconds = 1767400000.5;
  std::string text = RenderMetrics(s);
  for (const char* line : {"_bucket{le=\"0.0005\"} 1\n", "dewlark_station_commit_duration_seconds_sum 0.0003\n",
                           "dewlark_station_build_info{version=\"1.2.3\"} 1\n",
                           "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds 1767400000.5\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  s.processStartSeconds.reset();
  EXPECT_EQ(RenderMetrics(s).find("process_start_time_seconds"), std::string::npos);

  // /proc/PID/stat: the name in parentheses may hold both; field 22 is the start in ticks.
  std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12345 999 0";
  const std::string bootLines = "cpu  1 2 3\nbtime 1767400000\nprocesses 5\n";
  struct Case {
    std::string processStat, systemStat;
    std::optional<double> start;
  };
  const Case cases[] = {
      {"42 (dewlark-station)" + fields, bootLines, 1767400000 + 123.45},
      {"42 (a) b (c))" + fields, bootLines, 1767400000 + 123.45},
      {"42 (dewlark-station)" + fields, "cpu  1 2 3\n", std::nullopt},
      {"42 (dewlark-station) S 1 2", bootLines, std::nullopt},
      {"42 dewlark-station" + fields, bootLines, std::nullopt},
      {"42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 999", bootLines, std::nullopt},
  };
  for (const Case& c : cases) {
    auto start = ProcessStartSeconds(c.processStat, c.systemStat, 100);
    ASSERT_EQ(start.has_value(), c.start.has_value()) << c.processStat;
    if (start) {
      EXPECT_DOUBLE_EQ(*start, *c.start) << c.processStat;
    }
  }
}

TEST(MetricsText, TheRunningStationsExpositionPassesPromtool) {
  TempFolder folder;
  auto before = std::chrono::system_clock::now();
  StationProcess station(folder / "data");
  ASSERT_EQ(Get(station.port(), "/lab?temp=21.5&humid=40").status, 200);
  HttpResult metrics = Get(station.port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  std::ofstream(folder / "metrics.txt") << metrics.body;
  CommandResult lint = RunProgram({"sh", "-c", "promtool check metrics < '" + folder / "metrics.txt" + "' 2>&1"});
  EXPECT_EQ(lint.exitCode, 0) << lint.out << metrics.body;
  EXPECT_NE(metrics.body.find("dewlark_station_build_info{version=\"" DEWLARK_STATION_VERSION "\"} 1\n"),
            std::string::npos);
  EXPECT_NE(metrics.body.find("_bucket{le=\"0.0005\"}"), std::string::npos) << metrics.body;
  std::size_t at = metrics.body.find("\nprocess_start_time_seconds ");
  ASSERT_NE(at, std::string::npos) << metrics.body;
  double start = std::stod(metrics.body.substr(at + 28));
  double started = std::chrono::duration<double>(before.time_since_epoch()).count();
  // The kernel counts in ticks of 10 ms, and its boot time is whole seconds.
  EXPECT_GT(start, started - 2);
  EXPECT_LT(start, started + 20);
}

// A datagram socket as systemd's NOTIFY_SOCKET: at a path, or an abstract name ('@' in the variable).
class NoticeSocket {
 public:
  explicit NoticeSocket(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) throw std::runtime_error("bind " + name);
  }
  ~NoticeSocket() { close(fd_); }
  NoticeSocket(const NoticeSocket&) = delete;
  NoticeSocket& operator=(const NoticeSocket&) = delete;
  // The next notice, or "" at the deadline.
  std::string Receive(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) != 1) return "";
    char text[256];
    ssize_t got = recv(fd_, text, sizeof text, 0);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
  }

 private:
  int fd_;
};

// A port free now on 127.0.0.1.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(ServiceNotice, ReadyOnceEveryListenerIsBoundStoppingWhenTheStopBegins) {
  TempFolder folder;
  std::string data = folder / "data";
  for (const std::string& name : {folder / "notify", "@dewlark-station-test-" + std::to_string(getpid())}) {
    NoticeSocket notices(name);
    int second = FreePort();
    std::string environment = "NOTIFY_SOCKET=" + name;
    BackgroundProgram serve({StationBinary(), "serve", "--data", data, "--listen", "127.0.0.1:0", "--listen",
                             "127.0.0.1:" + std::to_string(second)},
                            {environment}, folder / "serve.log");
    ASSERT_EQ(notices.Receive(20s), "READY=1") << name;
    // Ready means every address listens: the last one takes a connection at once.
    HttpResult health = Get(second, "/healthz", 5s);
    EXPECT_EQ(health.status, 200) << name;
    serve.Stop();
    EXPECT_EQ(notices.Receive(5s), "STOPPING=1") << name;
    std::ifstream logFile(folder / "serve.log");
    std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_LT(log.find("listening on 127.0.0.1:" + std::to_string(second)), log.find("started, data in"));
  }
  // A taken port: no READY, and serve ends with a failure.
  NoticeSocket notices(folder / "notify-taken");
  StationProcess holder(data);
  CommandResult taken = RunProgram({"env", "NOTIFY_SOCKET=" + folder / "notify-taken", StationBinary(), "serve",
                                    "--data", data, "--listen", "127.0.0.1:" + std::to_string(holder.port())});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.err.find("cannot serve: "), std::string::npos) << taken.err;
  EXPECT_EQ(notices.Receive(100ms), "");
}

// The schema version SQLite keeps in the database's header (PRAGMA user_version: four bytes,
// big-endian, at offset 60), written as another program would.
void SetSchemaVersion(const std::string& database, std::uint32_t version) {
  std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(60);
  const char bytes[] = {static_cast<char>(version >> 24), static_cast<char>(version >> 16),
                        static_cast<char>(version >> 8), static_cast<char>(version)};
  file.write(bytes, 4);
  ASSERT_TRUE(file.good());
}

TEST(ExitStatus, ANewerSchemaEndsServeAtStartWithThree) {
  TempFolder folder;
  std::string data = folder / "data";
  MakeDatabase(data);
  SetSchemaVersion(data + "/station.db", 99);
  CommandResult serve = RunStation({"serve", "--data", data, "--listen", "127.0.0.1:0"}, 20s);
  EXPECT_EQ(serve.exitCode, 3) << serve.err;
  EXPECT_NE(serve.err.find("dewlark-station: cannot serve: the database " + data + "/station.db has schema version 99"),
            std::string::npos)
      << serve.err;
  EXPECT_NE(serve.err.find("newer dewlark-station"), std::string::npos) << serve.err;
  EXPECT_EQ(serve.err.find("listening on"), std::string::npos) << serve.err;
  // The other commands say the same, with the same status, and change nothing.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"add", "--data", data, "Lab"},
                                                  {"list", "--data", data},
                                                  {"backup", "--data", data, folder / "copy.db"}}) {
    CommandResult r = RunStation(command);
    EXPECT_EQ(r.exitCode, 3) << command.front() << ": " << r.err;
    EXPECT_NE(r.err.find("schema version 99"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "copy.db"));
}

TEST(Backup, TakenUnderLoadRestoredHoldsEveryAcknowledgedReading) {
  TempFolder folder;
  std::string data = folder / "data";
  std::string copy = folder / "backup.db";
  MakeDatabase(data);
  std::set<std::string> acknowledgedBefore;  // temperatures answered 200 before the backup began
  {
    StationProcess station(data);
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> answered;
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        while (!stop) {
          int n = next++;
          std::string temperature = std::to_string(n / 1000) + "." + std::to_string(1000 + n % 1000).substr(1);
          HttpResult r = Get(station.port(), "/lab?temp=" + temperature + "&humid=50");
          if (r.status == 200) {
            std::lock_guard<std::mutex> lock(mutex);
            answered.emplace_back(temperature, Clock::now());
          }
        }
      });
    }
    auto enough = [&](std::size_t count) {
      for (auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (answered.size() >= count) return true;
      }
      return false;
    };
    bool loaded = enough(300);
    Clock::time_point began = Clock::now();
    CommandResult backup = RunStation({"backup", "--data", data, copy});
    std::size_t duringAndAfter;
    {
      std::lock_guard<std::mutex> lock(mutex);
      duringAndAfter = answered.size();
    }
    bool continued = enough(duringAndAfter + 100);  // the load went on through the backup
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_TRUE(loaded && continued);
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    EXPECT_EQ(backup.out, "backed up " + data + "/station.db to " + copy + "\n");
    for (const auto& [temperature, when] : answered) {
      if (when < began) acknowledgedBefore.insert(temperature);
    }
    // Ended hard, as a crash leaves it: -wal and -shm stay behind, holding readings after the copy.
    station.Kill();
  }
  ASSERT_TRUE(std::filesystem::exists(data + "/station.db-wal"));

  // The restore: stop (done), remove the stale -wal and -shm, copy the backup in, start.
  std::filesystem::remove(data + "/station.db-wal");
  std::filesystem::remove(data + "/station.db-shm");
  std::filesystem::copy_file(copy, data + "/station.db", std::filesystem::copy_options::overwrite_existing);
  StationProcess restored(data);
  HttpResult csv = Get(restored.port(), "/api/readings.csv?station=%2Flab&from=2000-01-01T00:00:00Z");
  ASSERT_EQ(csv.status, 200);
  std::set<std::string> stored;
  for (std::size_t at = 0; at < csv.body.size();) {
    std::size_t end = csv.body.find("\r\n", at);
    std::string row = csv.body.substr(at, end - at);
    std::size_t comma = row.find(',');
    stored.insert(row.substr(comma + 1, row.find(',', comma + 1) - comma - 1));
    at = end + 2;
  }
  std::size_t missing = 0;
  for (const std::string& temperature : acknowledgedBefore) {
    // The CSV gives six decimals: "12.345" comes back as "12.345000".
    if (!stored.count(temperature + "000")) ++missing;
  }
  EXPECT_GE(acknowledgedBefore.size(), 300u);
  EXPECT_EQ(missing, 0u) << "of " << acknowledgedBefore.size() << " acknowledged before the backup";
  EXPECT_EQ(Get(restored.port(), "/lab?temp=1.5&humid=50").status, 200);  // and it takes reports again
  EXPECT_EQ(restored.Stop(), 0);
}

}  // namespace
}  // namespace station::test
