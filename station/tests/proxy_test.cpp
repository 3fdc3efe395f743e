// The station behind a real nginx, as it is put on the internet: nginx serves the page and the
// API over TLS (a certificate made here with openssl) to users with a password (an htpasswd file
// written here), and passes reports through as plain HTTP; the station trusts nginx's
// X-Forwarded-For and no one else's. In a network namespace of its own (run-isolated), where the
// clients bind an allowed and a refused address of lo.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "outputs/http_request.h"
#include "station_support.h"

namespace station::test {
namespace {

const char kAllowedClient[] = "198.51.100.7";  // in --allow 198.51.100.0/24
const char kRefusedClient[] = "203.0.113.5";   // in no network the station allows
const char kUser[] = "reader";
const char kPassword[] = "correct horse";
// Ports of this namespace's own: nothing else listens in it.
constexpr int kTlsPort = 18443;
constexpr int kReportPort = 18480;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The configuration that the README gives, with this test's folder, ports and station.
std::string NginxConfig(const std::string& prefix, int stationPort) {
  const std::string station = "http://127.0.0.1:" + std::to_string(stationPort);
  std::ostringstream c;
  c << "user root;\n"  // the test's files are root's; a real server runs its workers as www-data
    << "worker_processes 2;\n"
    << "pid " << prefix << "/nginx.pid;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  access_log off;\n"
    << "  client_body_temp_path " << prefix << "/body;\n"
    << "  proxy_temp_path " << prefix << "/proxy;\n"
    << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
    << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
    << "  scgi_temp_path " << prefix << "/scgi;\n"
    << "  # The station takes the last address of X-Forwarded-For: the one nginx adds.\n"
    << "  proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
    << "  proxy_set_header Host $host;\n"
    << "  # The page and the API, over TLS, for users with a password.\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << kTlsPort << " ssl;\n"
    << "    server_name station.test;\n"
    << "    ssl_certificate " << prefix << "/cert.pem;\n"
    << "    ssl_certificate_key " << prefix << "/key.pem;\n"
    << "    auth_basic \"Dewlark station\";\n"
    << "    auth_basic_user_file " << prefix << "/htpasswd;\n"
    << "    location / { proxy_pass " << station << "; }\n"
    << "  }\n"
    << "  # Reports as Dewlark sends them (plain HTTP/1.0, no Host line), to the paths add made.\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << kReportPort << ";\n"
    << "    location /r/ { proxy_pass " << station << "; }\n"
    << "    location / { return 404; }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

class BehindNginx : public testing::Test {
 protected:
  void SetUp() override {
    MakeDatabase(folder_ / "data");
    CommandResult added = RunStation({"add", "--data", folder_ / "data", "Roof"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    key_ = added.out.substr(0, added.out.find('\n'));
    station_ = std::make_unique<StationProcess>(
        folder_ / "data",
        StationProcess::Options{
            {"--tokens-only", "--allow", "198.51.100.0/24", "--trusted-proxy", "127.0.0.1"}, true, {}});
    const std::string prefix = folder_ / "nginx";
    std::filesystem::create_directory(prefix);
    CommandResult certificate =
        RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", prefix + "/key.pem", "-out", prefix + "/cert.pem", "-days", "2", "-subj",
                    "/CN=station.test", "-addext", "subjectAltName=DNS:station.test"});
    ASSERT_EQ(certificate.exitCode, 0) << certificate.err;
    CommandResult hash = RunProgram({"openssl", "passwd", "-apr1", kPassword});
    ASSERT_EQ(hash.exitCode, 0) << hash.err;
    std::ofstream(prefix + "/htpasswd") << kUser << ":" << hash.out;
    std::ofstream(prefix + "/nginx.conf") << NginxConfig(prefix, station_->port());
    nginx_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log", "-g",
                                 "daemon off;"},
        std::vector<std::string>{}, prefix + "/nginx.out");
    auto end = Clock::now() + 10s;
    for (int port : {kTlsPort, kReportPort}) {
      int fd = -1;
      while ((fd = ConnectTo("127.0.0.1", port)) < 0 && Clock::now() < end && nginx_->Running()) {
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_GE(fd, 0) << "nginx did not listen on " << port << ": " << ReadFile(prefix + "/nginx.out")
                       << ReadFile(prefix + "/error.log");
      close(fd);
    }
  }

  struct CurlResult {
    int status = 0;
    std::string body;
  };
  // GET over TLS through nginx with curl, from `source`, with the user's password or another.
  CurlResult Fetch(const std::string& target, const std::string& source, const std::string& password) {
    std::vector<std::string> argv{"curl",        "-sS",
                                  "--max-time",  "10",
                                  "--cacert",    folder_ / "nginx/cert.pem",
                                  "--resolve",   "station.test:" + std::to_string(kTlsPort) + ":127.0.0.1",
                                  "--interface", source,
                                  "-o",          folder_ / "body",
                                  "-w",          "%{http_code}"};
    if (!password.empty()) argv.insert(argv.end(), {"-u", std::string(kUser) + ":" + password});
    argv.push_back("https://station.test:" + std::to_string(kTlsPort) + target);
    CommandResult run = RunProgram(argv, 20s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    CurlResult result;
    result.status = std::atoi(run.out.c_str());
    result.body = ReadFile(folder_ / "body");
    return result;
  }

  // Read straight from the station by an allowed client (127.0.0.1 is the proxy's: its own
  // requests without a forwarded address are no one's).
  std::int64_t Readings() {
    HttpResult list = Get(station_->port(), "/api/stations", 10s, kAllowedClient);
    EXPECT_EQ(list.status, 200) << list.body;
    nlohmann::json stations = nlohmann::json::parse(list.body, nullptr, false)["stations"];
    EXPECT_EQ(stations.size(), 1u);
    return stations.size() != 1 ? -1 : stations[0]["count"].get<std::int64_t>();
  }

  std::string Report(double temperature) {
    return BuildReportRequest(SplitReportAddress("station.example" + key_).path, Reading{temperature, 50.0});
  }

  TempFolder folder_;
  std::string key_;
  std::unique_ptr<StationProcess> station_;
  std::unique_ptr<BackgroundProgram> nginx_;
};

TEST_F(BehindNginx, ThePageIsServedOverTlsToUsersWithThePasswordFromAllowedAddresses) {
  ASSERT_EQ(Exchange("127.0.0.1", kReportPort, Report(21.5), 10s, kAllowedClient).status, 200);
  const struct {
    const char* name;
    std::string target;
    const char* source;
    std::string password;
    int status;
    const char* holding;  // a text the body holds
  } cases[] = {
      {"the page", "/", kAllowedClient, kPassword, 200, "<html"},
      {"a station's page's script", "/assets/station-page.js", kAllowedClient, kPassword, 200, "import"},
      {"the API", "/api/stations", kAllowedClient, kPassword, 200, "\"Roof\""},
      {"no password", "/", kAllowedClient, "", 401, ""},
      {"a wrong password", "/api/stations", kAllowedClient, "horse", 401, ""},
      {"the password, from a refused address", "/api/stations", kRefusedClient, kPassword, 403, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlResult answer = Fetch(c.target, c.source, c.password);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_NE(answer.body.find(c.holding), std::string::npos) << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(answer.body.find("Roof"), std::string::npos) << answer.body;
    }
  }
  // The page is not served as plain HTTP, only reports pass there.
  EXPECT_EQ(Exchange("127.0.0.1", kReportPort, "GET /api/stations HTTP/1.0\r\n\r\n", 10s, kAllowedClient).status, 404);
}

TEST_F(BehindNginx, TheForwardedAddressDecidesAndOnlyTheProxyIsBelieved) {
  const struct {
    const char* name;
    int port;  // nginx's, or the station's own
    const char* source;
    std::string forwardedFor;  // an X-Forwarded-For line the client itself sends
    bool stored;
  } cases[] = {
      {"through nginx, from an allowed address", kReportPort, kAllowedClient, "", true},
      {"through nginx, from a refused address", kReportPort, kRefusedClient, "", false},
      {"through nginx, from a refused address that claims an allowed one", kReportPort, kRefusedClient, kAllowedClient,
       false},
      {"straight to the station, an allowed client claiming a refused address", 0, kAllowedClient, kRefusedClient,
       true},
      {"straight to the station, a refused client claiming an allowed address", 0, kRefusedClient, kAllowedClient,
       false},
      {"straight to the station, a refused client claiming the proxy's address", 0, kRefusedClient, "127.0.0.1", false},
  };
  double temperature = 10.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t before = Readings();
    std::string bytes = Report(temperature += 0.5);
    if (!c.forwardedFor.empty()) {
      bytes.insert(bytes.size() - 2, "X-Forwarded-For: " + c.forwardedFor + "\r\n");
    }
    int port = c.port != 0 ? c.port : station_->port();
    HttpResult answer = Exchange("127.0.0.1", port, bytes, 10s, c.source);
    if (c.stored) {
      EXPECT_EQ(answer.status, 200) << answer.body;
    } else {
      // Through nginx the station's 403 comes back; straight, the refused client gets no answer.
      EXPECT_TRUE(c.port != 0 ? answer.status == 403 : !answer.answered) << answer.status << " " << answer.body;
    }
    EXPECT_EQ(Readings(), before + (c.stored ? 1 : 0));
  }
  EXPECT_EQ(ReadFile(folder_ / "nginx/error.log").find("[emerg]"), std::string::npos);
}

}  // namespace
}  // namespace station::test
