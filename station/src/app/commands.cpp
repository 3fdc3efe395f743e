#include "app/commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/civil_time.h"
#include "core/log_line.h"
#include "core/station_key.h"
#include "server/http_server.h"
#include "store/store.h"
#include "store/batched_writes.h"
#include "system/open_files.h"
#include "system/random_token.h"
#include "system/zone_files.h"

namespace station {

const char kUsage[] =
    "usage:\n"
    "  dewlark-station serve --data DIR [--listen ADDR:PORT]... [--allow CIDR]... [--tokens-only]\n"
    "  dewlark-station import --data DIR --station KEY [--timezone ZONE] FILE...\n"
    "  dewlark-station add --data DIR NAME\n"
    "  dewlark-station list --data DIR\n"
    "  dewlark-station rename --data DIR KEY NAME\n";

namespace {

constexpr std::size_t kMaxNameBytes = 200;

// Options "--name VALUE" (repeatable) and flags "--name", the rest positional.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  std::string error;

  std::optional<std::string> One(const std::string& name) const {
    std::optional<std::string> value;
    for (auto& [n, v] : options) {
      if (n == name) value = v;
    }
    return value;
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (auto& [n, v] : options) {
      if (n == name) values.push_back(v);
    }
    return values;
  }
  bool Flag(const std::string& name) const {
    for (auto& f : flags) {
      if (f == name) return true;
    }
    return false;
  }
};

Arguments Parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                const std::vector<std::string>& flags) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      bool isValued = false, isFlag = false;
      for (auto& v : valued) isValued = isValued || v == name;
      for (auto& f : flags) isFlag = isFlag || f == name;
      if (isValued) {
        if (i + 1 >= args.size()) {
          parsed.error = a + " needs a value";
          return parsed;
        }
        parsed.options.emplace_back(name, args[++i]);
      } else if (isFlag) {
        parsed.flags.push_back(name);
      } else {
        parsed.error = "unknown option " + a;
        return parsed;
      }
    } else {
      parsed.positional.push_back(a);
    }
  }
  return parsed;
}

int UsageError(std::ostream& errors, const std::string& message) {
  errors << "dewlark-station: " << message << "\n" << kUsage;
  return 2;
}

bool ValidName(const std::string& name, std::ostream& errors) {
  if (name.empty() || name.size() > kMaxNameBytes || !IsPrintableUtf8(name)) {
    errors << "dewlark-station: a name is 1 to 200 bytes of UTF-8 text without control characters\n";
    return false;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

int ServeCommand(const std::vector<std::string>& args) {
  Arguments a = Parse(args, {"data", "listen", "allow"}, {"tokens-only"});
  if (!a.error.empty()) return UsageError(std::cerr, a.error);
  auto data = a.One("data");
  if (!data || !a.positional.empty()) return UsageError(std::cerr, "serve takes --data DIR and options only");
  ServerOptions options;
  options.dataFolder = *data;
  options.tokensOnly = a.Flag("tokens-only");
  std::vector<std::string> listen = a.All("listen");
  if (listen.empty()) listen.push_back("0.0.0.0:80");  // where Dewlark sends its reports
  for (const auto& text : listen) {
    auto endpoint = ParseListenAddress(text);
    if (!endpoint) return UsageError(std::cerr, "not an ADDRESS:PORT: " + text);
    options.listen.push_back(*endpoint);
  }
  options.allowed = DefaultNetworks();
  for (const auto& text : a.All("allow")) {
    auto network = ParseNetwork(text);
    if (!network) return UsageError(std::cerr, "not a network such as 203.0.113.0/24: " + text);
    options.allowed.push_back(*network);
  }
  std::mutex logMutex;
  auto log = [&logMutex](const std::string& line) {
    // One write per line: standard error is unbuffered, and a reader must never see half a line.
    std::string whole = "dewlark-station: " + line + "\n";
    std::lock_guard<std::mutex> lock(logMutex);
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size())).flush();
  };
  std::uint64_t openFiles = RaiseOpenFileLimit(options.maxConnections + 64);
  if (openFiles < options.maxConnections + 64) {
    log("only " + std::to_string(openFiles) + " open files allowed: fewer connections than " +
        std::to_string(options.maxConnections) + " at once can be served");
  }
  try {
    // The database is made (or checked) before anything listens, so a wrong folder shows at once.
    // A database that exists but cannot be written (read-only, disk full) is served anyway: the
    // history stays readable, reports get 503, and the writer tries again with each report.
    try {
      Store check(options.dataFolder, Store::Mode::kCreate);
    } catch (const StoreError& e) {
      if (!std::filesystem::exists(DatabasePath(options.dataFolder))) throw;
      log(std::string("the database cannot take reports for now: ") + e.what());
    }
    HttpServer server(options, log);
    log("started, data in " + options.dataFolder + (options.tokensOnly ? ", tokens only" : ""));
    server.Run();
  } catch (const std::exception& e) {
    log(std::string("cannot serve: ") + e.what());
    return 1;
  }
  return 0;
}

int ImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors) {
  Arguments a = Parse(args, {"data", "station", "timezone"}, {});
  if (!a.error.empty()) return UsageError(errors, a.error);
  auto data = a.One("data");
  auto key = a.One("station");
  if (!data || !key || a.positional.empty()) return UsageError(errors, "import takes --data, --station and files");
  if (!IsStationKey(*key)) {
    errors << "dewlark-station: " << *key << " is not a station key (a path such as /r/TOKEN, as list shows it)\n";
    return 2;
  }
  std::string zoneName;
  TimeZone zone;
  if (auto given = a.One("timezone")) {
    auto loaded = LoadZone(*given);
    if (!loaded) {
      errors << "dewlark-station: no time zone " << *given << " (an IANA name such as Europe/Berlin)\n";
      return 2;
    }
    zone = *loaded;
    zoneName = *given;
  } else {
    zone = LocalZone(zoneName);
  }
  ImportCounts total;
  bool fileFailed = false;
  try {
    Store store(*data, Store::Mode::kCreate);
    // Batches with room between them: a running station's writer gets in after each.
    BatchedWrites writes(store);
    std::int64_t stationId = store.StationIdFor(*key);
    for (const std::string& path : a.positional) {
      auto bytes = ReadWholeFile(path);
      if (!bytes) {
        errors << path << ": cannot be read\n";
        fileFailed = true;
        continue;
      }
      ImportCounts counts;
      std::string_view rest(*bytes);
      long long lineNumber = 0;
      while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++lineNumber;
        auto parsed = ParseLogLine(line);
        if (auto* reason = std::get_if<std::string>(&parsed)) {
          errors << path << ":" << lineNumber << ": " << *reason << "\n";
          ++counts.refused;
          continue;
        }
        const LogReading& reading = std::get<LogReading>(parsed);
        std::vector<std::int64_t> instants = zone.InstantsOf(SecondsFromCivil(reading.localTime));
        if (instants.empty()) {
          errors << path << ":" << lineNumber << ": " << FormatLogTime(reading.localTime) << " does not exist in "
                 << zoneName << " (clocks went forward)\n";
          ++counts.refused;
          continue;
        }
        if (instants.size() > 1) ++counts.ambiguous;  // clocks went back: the earlier of the two
        if (writes.InsertReading(stationId, instants.front(),
                                 Measurement{reading.temperatureMicros, reading.humidityMicros})) {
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
    errors << "dewlark-station: import stopped: " << e.what() << " (readings up to the last commit are kept)\n";
    return 1;
  }
  out << "added " << total.added << ", skipped as already there " << total.alreadyThere << ", refused " << total.refused
      << "; " << total.ambiguous << " ambiguous local time(s) taken as the earlier instant (" << zoneName << ")\n";
  return fileFailed ? 1 : 0;
}

int AddCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors) {
  Arguments a = Parse(args, {"data"}, {});
  if (!a.error.empty()) return UsageError(errors, a.error);
  auto data = a.One("data");
  if (!data || a.positional.size() != 1) return UsageError(errors, "add takes --data DIR and one NAME");
  if (!ValidName(a.positional[0], errors)) return 2;
  try {
    Store store(*data, Store::Mode::kCreate);
    for (;;) {
      std::string key = "/r/" + RandomToken();
      if (store.CreateStation(key, a.positional[0], true)) {
        out << key << "\n";
        return 0;
      }
    }
  } catch (const std::exception& e) {
    errors << "dewlark-station: " << e.what() << "\n";
    return 1;
  }
}

int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors) {
  Arguments a = Parse(args, {"data"}, {});
  if (!a.error.empty()) return UsageError(errors, a.error);
  auto data = a.One("data");
  if (!data || !a.positional.empty()) return UsageError(errors, "list takes --data DIR");
  try {
    Store store(*data, Store::Mode::kReader);
    for (const StationInfo& s : store.ListStations()) {
      out << s.key << "\t" << s.name << "\t" << s.count << " readings\t"
          << (s.latest ? "last " + FormatIsoUtc(s.latest->time) : std::string("no readings")) << "\n";
    }
  } catch (const std::exception& e) {
    errors << "dewlark-station: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int RenameCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors) {
  Arguments a = Parse(args, {"data"}, {});
  if (!a.error.empty()) return UsageError(errors, a.error);
  auto data = a.One("data");
  if (!data || a.positional.size() != 2) return UsageError(errors, "rename takes --data DIR, KEY and NAME");
  if (!ValidName(a.positional[1], errors)) return 2;
  try {
    Store store(*data, Store::Mode::kCreate);
    if (!store.Rename(a.positional[0], a.positional[1])) {
      errors << "dewlark-station: no station " << a.positional[0] << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    errors << "dewlark-station: " << e.what() << "\n";
    return 1;
  }
  out << a.positional[0] << "\t" << a.positional[1] << "\n";
  return 0;
}

}  // namespace station
