#include "app/commands.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/alert_sender.h"
#include "app/windows_commands.h"
#include "core/alert_rule.h"
#include "core/civil_time.h"
#include "core/whole_number.h"
#include "core/log_line.h"
#include "core/service_log.h"
#include "core/station_key.h"
#include "server/http_server.h"
#include "store/store.h"
#include "store/store_error.h"
#include "store/batched_writes.h"
#include "store/transaction.h"
#include "system/data_folder.h"
#include "system/folder_owner.h"
#include "system/line_reader.h"
#include "system/open_files.h"
#include "system/paths.h"
#include "system/random_token.h"
#include "system/service_notice.h"
#include "system/stop_window.h"
#include "system/zone_files.h"

namespace station {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

// The service's log on standard error: one write per line (standard error is unbuffered, and a
// reader must never see half a line), prefixed for the journal when it is one. Where the log
// goes to the data folder as well (Windows), each line is appended to station.log there with
// its time, the file moved to station.log.1 (the one older copy kept) before it passes 1 MiB.
class ServiceLog {
 public:
  ServiceLog() : toJournal_(StandardErrorIsJournal()), toStandardError_(StandardErrorIsValid()) {}

  // From now on every line goes to the log file in `folder` too; false (and standard error
  // only) when it cannot be opened.
  bool AlsoToFile(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = LogFilePath(folder);
    std::error_code error;
    auto size = std::filesystem::file_size(FilePath(path_), error);
    size_ = error ? 0 : size;
    file_.open(FilePath(path_), std::ios::binary | std::ios::app);
    return file_.is_open();
  }

  void Write(LogPriority priority, const std::string& message) {
    std::string line = FormatServiceLogLine(toJournal_, priority, message);
    std::lock_guard<std::mutex> lock(mutex_);
    if (toStandardError_) std::cerr.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    if (!file_.is_open()) return;
    std::string record = FormatIsoUtc(static_cast<std::int64_t>(std::time(nullptr))) + " " + line;
    if (size_ > 0 && size_ + record.size() > kLogFileLimit) Rotate();
    file_.write(record.data(), static_cast<std::streamsize>(record.size())).flush();
    size_ += record.size();
  }

 private:
  static constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;

  // Windows renames no file that is open: closed first, then opened anew. A rename that fails
  // (a reader holding the file) leaves the log growing in place until the next line tries again.
  void Rotate() {
    file_.close();
    std::string old = path_ + ".1";
    std::error_code error;
    std::filesystem::remove(FilePath(old), error);
    std::filesystem::rename(FilePath(path_), FilePath(old), error);
    if (!error) size_ = 0;
    file_.open(FilePath(path_), std::ios::binary | std::ios::app);
  }

  bool toJournal_;
  bool toStandardError_;
  std::mutex mutex_;
  std::string path_;
  std::ofstream file_;
  std::uintmax_t size_ = 0;
};

int Fail(std::ostream& errors, const std::string& message) {
  errors << "dewlark-station: " << message << "\n";
  return kExitFailure;
}

// A command that failed at `doing`: status 3 for a database newer than this program (a newer
// program is needed, not another try), 1 for anything else.
int Failed(std::ostream& errors, const std::string& doing, const std::exception& e) {
  errors << "dewlark-station: " << doing << ": " << e.what() << "\n";
  auto* store = dynamic_cast<const StoreError*>(&e);
  return store != nullptr && store->kind() == StoreError::Kind::kNewerSchema ? kExitNewerSchema : kExitFailure;
}

// Names must not hold control characters because list and rename print them between tabs and line
// ends, which a tab or newline in a name would break.
bool ValidName(const std::string& name, std::ostream& errors) {
  if (name.empty() || name.size() > kMaxNameBytes || !IsPrintableUtf8(name)) {
    errors << "dewlark-station: a name is 1 to 200 bytes of UTF-8 text without control characters\n";
    return false;
  }
  return true;
}

// Run as root on a folder of the service's user, a command acts as that user, so that nothing it
// writes (the database, its -wal and -shm) is unusable by the service; and no command but serve
// makes a database, so that a mistyped --data makes nothing. nullopt: go on; else the status.
std::optional<int> EnterDataFolder(const std::string& folder, std::ostream& errors) {
  if (auto problem = ActAsOwnerOf(folder)) return Fail(errors, *problem);
  std::error_code error;
  bool there = std::filesystem::exists(FilePath(DatabasePath(folder)), error);
  if (error) return Fail(errors, "cannot look for the database in " + folder + ": " + error.message());
  if (!there) return Fail(errors, "no database in " + folder + " (serve creates it)");
  return std::nullopt;
}

// serve's and `alert test`'s --smtp, --smtp-credentials, --mail-from, --public-url and --ca-file.
// The credentials file and the CA file are checked now, so that a wrong one shows at the start,
// not at the first alert.
std::optional<std::string> ReadDeliveryOptions(const CommandLine& line, DeliveryConfig& config) {
  config.notifier.caFile = line.One("ca-file");
  if (kThisPlatform == Platform::kWindows && !config.notifier.caFile.empty()) {
    // WinHTTP checks a certificate against Windows' store alone: refused at the start rather than
    // at every delivery.
    return "--ca-file is not available in the Windows build, which trusts the certificates in Windows' store: "
           "add the receiver's certificate there (certutil -user -addstore Root FILE) and leave --ca-file out";
  }
  if (!config.notifier.caFile.empty()) {
    std::ifstream ca(config.notifier.caFile);
    if (!ca) return "--ca-file: cannot read " + config.notifier.caFile;
  }
  config.smtpHostPort = line.One("smtp");
  config.smtpCredentialsFile = line.One("smtp-credentials");
  config.mailFrom = line.One("mail-from");
  config.publicUrl = line.One("public-url");
  if (kThisPlatform == Platform::kWindows && !config.smtpHostPort.empty()) {
    // No SMTP client is built for Windows: webhooks go through Windows' own WinHTTP.
    return "mail is not available in the Windows build; use a webhook";
  }
  if (!config.smtpHostPort.empty()) {
    std::size_t colon = config.smtpHostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !ParseWholeNumber<int>(std::string_view(config.smtpHostPort).substr(colon + 1))) {
      return "--smtp takes HOST:PORT: " + config.smtpHostPort;
    }
    if (config.mailFrom.empty()) return "--smtp needs --mail-from ADDR";
  }
  if (!config.mailFrom.empty() && !IsMailAddress(config.mailFrom)) {
    return "not a mail address such as station@example.org: " + config.mailFrom;
  }
  if (!config.smtpCredentialsFile.empty()) {
    MailCredentials credentials = ReadMailCredentials(config.smtpCredentialsFile);
    if (!credentials.error.empty()) return "--smtp-credentials: " + credentials.error;
  }
  if (!config.publicUrl.empty() && !IsWebhookUrl(config.publicUrl)) {
    return "--public-url takes an http:// or https:// URL: " + config.publicUrl;
  }
  std::string zoneName;
  config.zone = LocalZone(zoneName);
  return std::nullopt;
}

}  // namespace

// serve's options (start's too), read and checked; the problem for a usage error, or nullopt.
std::optional<std::string> ReadServeOptions(const CommandLine& line, ServerOptions& options, DeliveryConfig& delivery) {
  options.dataFolder = line.One("data");
  options.tokensOnly = line.Has("tokens-only");
  std::vector<std::string> listen = line.All("listen");
  if (listen.empty()) listen.emplace_back(DefaultListenAddress());  // where Dewlark sends its reports
  for (const auto& text : listen) {
    auto endpoint = ParseListenAddress(text);
    if (!endpoint) return "not an ADDRESS:PORT: " + text;
    options.listen.push_back(*endpoint);
  }
  // --allow adds a network to both lists, --allow-report and --allow-read to one.
  options.allowReport = DefaultNetworks();
  options.allowRead = DefaultNetworks();
  for (const char* flag : {"allow", "allow-report", "allow-read"}) {
    for (const auto& text : line.All(flag)) {
      auto network = ParseNetwork(text);
      if (!network) return "not a network such as 203.0.113.0/24: " + text;
      if (std::string(flag) != "allow-read") options.allowReport.push_back(*network);
      if (std::string(flag) != "allow-report") options.allowRead.push_back(*network);
    }
  }
  for (const auto& text : line.All("trusted-proxy")) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    if (ec) return "not an address such as 127.0.0.1: " + text;
    options.trustedProxies.push_back(address);
  }
  return ReadDeliveryOptions(line, delivery);
}

namespace {

int Serve(const CommandLine& line) {
  ServiceLog log;
  ServerOptions options;
  DeliveryConfig delivery;
  if (auto problem = ReadServeOptions(line, options, delivery)) {
    std::cerr << "dewlark-station: " << *problem << "\n" << CommandUsage("serve");
    return kExitUsage;
  }
  if (LogsToDataFolder()) {
    // The folder is made here already (the store would make it next) so that the log file can
    // be there from the first line on.
    std::error_code error;
    std::filesystem::create_directories(FilePath(options.dataFolder), error);
    if (!log.AlsoToFile(options.dataFolder)) {
      log.Write(LogPriority::kWarning, "cannot write the log file " + LogFilePath(options.dataFolder));
    }
  }
  std::uint64_t openFiles = RaiseOpenFileLimit(options.maxConnections + 64);
  if (openFiles < options.maxConnections + 64) {
    log.Write(LogPriority::kWarning, "only " + std::to_string(openFiles) +
                                         " open files allowed: fewer connections than " +
                                         std::to_string(options.maxConnections) + " at once can be served");
  }
  try {
    // The database is made (or checked) before anything listens, so a wrong folder shows at once.
    // A database that exists but cannot be written (read-only, disk full) is served anyway: the
    // history stays readable, reports get 503, and the writer tries again with each report.
    // A newer schema is not served at all: this program cannot store into it, and the unit does
    // not restart on this status, so the operator sees it at once.
    try {
      Store check(options.dataFolder, Store::Mode::kCreate);
    } catch (const StoreError& e) {
      if (e.kind() == StoreError::Kind::kNewerSchema) {
        log.Write(LogPriority::kError, std::string("cannot serve: ") + e.what());
        return kExitNewerSchema;
      }
      if (!std::filesystem::exists(FilePath(DatabasePath(options.dataFolder)))) throw;
      log.Write(LogPriority::kWarning, std::string("the database cannot take reports for now: ") + e.what());
    }
    // systemd (Type=notify) counts the service started only once every address is bound, so that a
    // taken port fails `systemctl start` visibly.
    auto notify = [&log](const char* state) {
      if (auto problem = NotifyServiceManager(state)) log.Write(LogPriority::kWarning, *problem);
    };
    std::string started = "started, data in " + options.dataFolder + (options.tokensOnly ? ", tokens only" : "");
    options.ready = [notify, &log, started] {
      log.Write(LogPriority::kInfo, started);
      notify("READY=1");
    };
    options.stopping = [notify] { notify("STOPPING=1"); };
    HttpServer server(options, [&log](const std::string& message) { log.Write(LogPriority::kInfo, message); });
    // Started after the check above made the database, stopped (its delivery in progress done)
    // after the server has answered its last report.
    AlertSender sender(options.dataFolder, delivery,
                       [&log](const std::string& message) { log.Write(LogPriority::kInfo, message); });
    // Gone first, once Run has returned: a session's end that waits for the stop then goes on.
    StopWindow window(options.dataFolder, [&server](const std::string& reason) { server.RequestStop(reason); });
    if (!window.problem().empty()) log.Write(LogPriority::kWarning, window.problem());
    server.Run();
  } catch (const std::exception& e) {
    log.Write(LogPriority::kError, std::string("cannot serve: ") + e.what());
    return kExitFailure;
  }
  return 0;
}

int Import(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  std::string key = line.One("station");
  if (!IsStationKey(key)) {
    errors << "dewlark-station: " << key << " is not a station key (a path such as /r/TOKEN, as list shows it)\n";
    return kExitUsage;
  }
  std::string zoneName;
  TimeZone zone;
  if (line.Has("timezone")) {
    zoneName = line.One("timezone");
    auto loaded = ReadZone(zoneName);
    if (auto* problem = std::get_if<std::string>(&loaded)) {
      errors << "dewlark-station: --timezone " << zoneName << ": " << *problem
             << " (give an IANA name such as Europe/Berlin)\n";
      return kExitUsage;
    }
    zone = std::get<TimeZone>(std::move(loaded));
  } else {
    zone = LocalZone(zoneName);
  }
  // Every file is opened before the station is touched (and before a root-run import takes the
  // folder owner's identity, so that root-readable files can still be read): one that cannot be
  // read adds nothing at all.
  std::vector<LineReader> files;
  bool unreadable = false;
  for (const std::string& path : line.operands) {
    std::string reason;
    auto file = LineReader::Open(path, reason);
    if (!file) {
      errors << "dewlark-station: cannot read " << path << ": " << reason << "\n";
      unreadable = true;
      continue;
    }
    files.push_back(std::move(*file));
  }
  if (unreadable) return Fail(errors, "nothing imported");
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  ImportCounts total;
  try {
    Store store(line.One("data"), Store::Mode::kExisting);
    std::int64_t stationId = store.StationIdFor(key);
    // Batches with room between them: a running station's writer gets in after each.
    BatchedWrites writes(store);
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::string& path = line.operands[f];
      LineReader& file = files[f];
      ImportCounts counts;
      long long lineNumber = 0;
      std::string_view text;
      for (LineReader::Status status; (status = file.Next(text)) != LineReader::Status::kEnd;) {
        if (status == LineReader::Status::kError) {
          throw std::runtime_error("cannot read " + path + " past line " + std::to_string(lineNumber) + ": " +
                                   file.error());
        }
        ++lineNumber;
        if (status == LineReader::Status::kTooLong) {
          errors << path << ":" << lineNumber << ": longer than any line Dewlark writes\n";
          ++counts.refused;
          continue;
        }
        auto parsed = ParseLogLine(text);
        if (auto* reason = std::get_if<std::string>(&parsed)) {
          errors << path << ":" << lineNumber << ": " << *reason << "\n";
          ++counts.refused;
          continue;
        }
        const LogReading& reading = std::get<LogReading>(parsed);
        LocalInstants instants = zone.InstantsOf(SecondsFromCivil(reading.localTime));
        if (instants.empty()) {
          errors << path << ":" << lineNumber << ": " << FormatLogTime(reading.localTime) << " does not exist in "
                 << zoneName << " (clocks went forward)\n";
          ++counts.refused;
          continue;
        }
        if (instants.size() > 1) ++counts.ambiguous;  // clocks went back: the earlier of the two
        if (writes.InsertReading(stationId, instants.front(), reading.value)) {
          ++counts.added;
        } else {
          ++counts.alreadyThere;
        }
      }
      out << path << ": " << counts.added << " added, " << counts.alreadyThere << " already there, " << counts.refused
          << " refused, " << counts.ambiguous << " at an ambiguous local time\n";
      total.added += counts.added, total.alreadyThere += counts.alreadyThere;
      total.refused += counts.refused, total.ambiguous += counts.ambiguous;
    }
    writes.Finish();
  } catch (const std::exception& e) {
    return Failed(errors, "import stopped (readings up to the last commit are kept)", e);
  }
  out << "added " << total.added << ", skipped as already there " << total.alreadyThere << ", refused " << total.refused
      << "; " << total.ambiguous << " ambiguous local time(s) taken as the earlier instant (" << zoneName << ")\n";
  return 0;
}

int Add(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  const std::string& name = line.operands[0];
  if (!ValidName(name, errors)) return kExitUsage;
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  try {
    Store store(line.One("data"), Store::Mode::kExisting);
    for (;;) {
      std::string key = "/r/" + RandomToken();
      if (store.CreateStation(key, name, true)) {
        out << key << "\n";
        return 0;
      }
    }
  } catch (const std::exception& e) {
    return Failed(errors, "cannot add the station", e);
  }
}

int List(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  try {
    Store store(line.One("data"), Store::Mode::kReader);
    for (const StationInfo& s : store.ListStations()) {
      out << s.key << "\t" << s.name << "\t" << s.count << " readings\t"
          << (s.latest ? "last " + FormatIsoUtc(s.latest->time) : std::string("no readings")) << "\n";
    }
  } catch (const std::exception& e) {
    return Failed(errors, "cannot list the stations", e);
  }
  return 0;
}

int Rename(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  const std::string& key = line.operands[0];
  const std::string& name = line.operands[1];
  if (!ValidName(name, errors)) return kExitUsage;
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  try {
    Store store(line.One("data"), Store::Mode::kExisting);
    if (!store.Rename(key, name)) return Fail(errors, "no station " + key);
  } catch (const std::exception& e) {
    return Failed(errors, "cannot rename the station", e);
  }
  out << key << "\t" << name << "\n";
  return 0;
}

int Backup(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  const std::string& file = line.operands[0];
  // A backup only reads the data folder, so root's stays root's: the copy is written where and
  // as whoever ran it (SQLite gives a -shm it makes beside the database the database's owner).
  std::error_code error;
  bool there = std::filesystem::exists(FilePath(DatabasePath(line.One("data"))), error);
  if (error) return Fail(errors, "cannot look for the database in " + line.One("data") + ": " + error.message());
  if (!there) return Fail(errors, "no database in " + line.One("data") + " (serve creates it)");
  try {
    Store store(line.One("data"), Store::Mode::kReader);
    store.Backup(file);
  } catch (const std::exception& e) {
    return Failed(errors, "cannot back up to " + file, e);
  }
  out << "backed up " << DatabasePath(line.One("data")) << " to " << file << "\n";
  return 0;
}

std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string Targets(const AlertRule& rule) {
  std::string text;
  for (const AlertTarget& target : rule.targets) {
    if (!text.empty()) text += " ";
    text += target.kind == AlertTarget::Kind::kMail ? "--mail " + target.address
                                                    : "--webhook " + target.address + (target.plain ? " --plain" : "");
  }
  return text;
}

// The words after `alert list|remove|test`: the options of CommandUsage("alert") that take a
// value, as --name VALUE or --name=VALUE, and operands.
std::optional<std::string> ReadAlertOptions(const std::vector<std::string>& words, CommandLine& line) {
  static constexpr std::string_view kNames[] = {"data",      "smtp",       "smtp-credentials",
                                                "mail-from", "public-url", "ca-file"};
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      line.operands.push_back(word);
      continue;
    }
    std::size_t equals = word.find('=');
    std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) {
      return "unknown option " + word + " for alert " + words[0];
    }
    if (line.Has(name)) return "--" + name + " given twice";
    if (equals != std::string::npos) {
      line.options[name].push_back(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      line.options[name].push_back(words[++i]);
    } else {
      return "--" + name + " needs a value";
    }
  }
  if (!line.Has("data")) line.options["data"].push_back(DefaultDataFolder());
  return std::nullopt;
}

std::optional<StationInfo> FindNamedStation(Store& store, const std::string& text) {
  if (auto station = store.FindStation(text)) return station;
  return store.FindStationByPublicId(text);
}

int AlertAdd(const std::vector<std::string>& words, std::ostream& out, std::ostream& errors) {
  // The rule's parser reads --data DIR as two words; the folder defaults as for every command.
  std::vector<std::string> rest;
  for (auto word = words.begin() + 1; word != words.end(); ++word) {
    if (word->starts_with("--data=")) {
      rest.insert(rest.end(), {"--data", word->substr(7)});
    } else {
      rest.push_back(*word);
    }
  }
  if (std::find(rest.begin(), rest.end(), "--data") == rest.end()) {
    rest.insert(rest.begin(), {"--data", DefaultDataFolder()});
  }
  AlertRuleWords parsed = ParseAlertRuleWords(rest);
  if (!parsed.rule) {
    errors << "dewlark-station: " << parsed.error << "\n" << CommandUsage("alert");
    return kExitUsage;
  }
  if (auto status = EnterDataFolder(parsed.dataFolder, errors)) return *status;
  try {
    Store store(parsed.dataFolder, Store::Mode::kExisting);
    Transaction transaction(store);
    auto station = FindNamedStation(store, parsed.rule->stationKey);
    if (!station) return Fail(errors, "no station " + parsed.rule->stationKey + " (list shows them)");
    if (kThisPlatform == Platform::kWindows) {
      // A rule whose mail this build could never send would fail at every change, long after the
      // one who made it has looked; the folder and the station are checked first, as for any rule.
      bool mails = std::any_of(parsed.rule->targets.begin(), parsed.rule->targets.end(),
                               [](const AlertTarget& target) { return target.kind == AlertTarget::Kind::kMail; });
      if (mails) {
        errors << "dewlark-station: mail is not available in the Windows build; use a webhook\n";
        return kExitUsage;
      }
    }
    std::int64_t id = store.AddAlertRule(station->id, *parsed.rule, Now());
    transaction.Commit();
    out << id << "\t" << station->publicId << " " << station->name << "\t" << parsed.rule->name << "\t"
        << DescribeRule(*parsed.rule) << "\t" << Targets(*parsed.rule) << "\n";
  } catch (const std::exception& e) {
    return Failed(errors, "cannot add the rule", e);
  }
  return 0;
}

std::optional<std::int64_t> RuleId(const CommandLine& line, std::ostream& errors) {
  if (line.operands.size() != 1) {
    errors << "dewlark-station: alert " << line.command << " takes one rule ID, as alert list shows it\n";
    return std::nullopt;
  }
  auto id = ParseWholeNumber<std::int64_t>(line.operands[0]);
  if (!id) errors << "dewlark-station: not a rule ID: " << line.operands[0] << "\n";
  return id;
}

int AlertList(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  if (!line.operands.empty()) {
    errors << "dewlark-station: alert list takes no operands\n";
    return kExitUsage;
  }
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  try {
    Store store(line.One("data"), Store::Mode::kReader);
    for (const StoredAlertRule& r : store.AlertRules()) {
      std::string state(StatusName(r.state.status));
      if (r.state.status != AlertStatus::kOk) state += " since " + FormatIsoUtc(r.state.since);
      out << r.id << "\t" << r.stationPublicId << " " << r.stationName << "\t" << r.rule.name << "\t"
          << DescribeRule(r.rule) << "\t" << state << "\t" << Targets(r.rule) << "\n";
    }
  } catch (const std::exception& e) {
    return Failed(errors, "cannot list the rules", e);
  }
  return 0;
}

int AlertRemove(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  auto id = RuleId(line, errors);
  if (!id) return kExitUsage;
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  try {
    Store store(line.One("data"), Store::Mode::kExisting);
    Transaction transaction(store);
    if (!store.RemoveAlertRule(*id)) return Fail(errors, "no rule " + std::to_string(*id));
    transaction.Commit();
  } catch (const std::exception& e) {
    return Failed(errors, "cannot remove the rule", e);
  }
  out << "removed rule " << *id << "\n";
  return 0;
}

// A test notice to every target of the rule, now, through the delivery code the sender uses.
int AlertTest(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  auto id = RuleId(line, errors);
  if (!id) return kExitUsage;
  DeliveryConfig config;
  if (auto problem = ReadDeliveryOptions(line, config)) {
    errors << "dewlark-station: " << *problem << "\n";
    return kExitUsage;
  }
  if (auto status = EnterDataFolder(line.One("data"), errors)) return *status;
  std::optional<StoredAlertRule> stored;
  try {
    Store store(line.One("data"), Store::Mode::kReader);
    stored = store.FindAlertRule(*id);
  } catch (const std::exception& e) {
    return Failed(errors, "cannot read the rule", e);
  }
  if (!stored) return Fail(errors, "no rule " + std::to_string(*id));
  std::int64_t now = Now();
  AlertEvent event{AlertEvent::Kind::kFiring, now, now, std::nullopt};
  if (stored->rule.kind != AlertKind::kSilence) {
    event.valueMicros = stored->state.status == AlertStatus::kOk ? stored->rule.limitMicros : stored->state.valueMicros;
  }
  AlertNotice notice = NoticeFor(*stored, event, config);
  notice.test = true;
  bool all = true;
  for (const AlertTarget& target : stored->rule.targets) {
    DeliveryResult result = Deliver(notice, target, config);
    if (result.delivered) {
      out << "delivered to " << target.address << "\n";
    } else {
      out << "not delivered to " << target.address << ": " << result.reason << "\n";
      all = false;
    }
  }
  return all ? 0 : kExitFailure;
}

int Alert(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  const std::string& what = line.operands[0];
  if (what == "add") return AlertAdd(line.operands, out, errors);
  CommandLine words;
  words.command = what;
  if (what != "list" && what != "remove" && what != "test") {
    errors << "dewlark-station: alert takes add, list, remove or test, not " << what << "\n" << CommandUsage("alert");
    return kExitUsage;
  }
  if (auto problem = ReadAlertOptions(line.operands, words)) {
    errors << "dewlark-station: " << *problem << "\n" << CommandUsage("alert");
    return kExitUsage;
  }
  if (what == "list") return AlertList(words, out, errors);
  if (what == "remove") return AlertRemove(words, out, errors);
  return AlertTest(words, out, errors);
}

}  // namespace

std::string LogFilePath(const std::string& dataFolder) {
  return InFolder(dataFolder, "station.log");
}

int RunCommand(const CommandLine& given, std::ostream& out, std::ostream& errors) {
  // The parser puts the default's text in --data's place; the folder itself is the system's to
  // find (on Windows, the signed-in user's).
  CommandLine line = given;
  if (auto data = line.options.find("data");
      data != line.options.end() && data->second.size() == 1 && data->second.front() == kDefaultDataFolder) {
    data->second.front() = DefaultDataFolder();
  }
#ifdef _WIN32
  if (line.command == "stop") return Stop(line, out, errors);
  if (line.command == "start") return Start(line, out, errors);
#endif
  if (line.command == "serve") return Serve(line);
  if (line.command == "import") return Import(line, out, errors);
  if (line.command == "add") return Add(line, out, errors);
  if (line.command == "list") return List(line, out, errors);
  if (line.command == "rename") return Rename(line, out, errors);
  if (line.command == "backup") return Backup(line, out, errors);
  if (line.command == "alert") return Alert(line, out, errors);
  return Fail(errors, line.command + " is not done yet");
}

}  // namespace station
