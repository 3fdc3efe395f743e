#pragma once
// The station's HTTP server: Boost.Beast reads each request header within its limits and its
// deadline; the meaning of the target is ReadReport's and the data routes'.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/answers.h"
#include "server/data_routes.h"
#include "server/networks.h"

namespace station {

// What answers a target that is no report: ServeData, or in a test a route of its own.
using DataRoutes = std::function<HttpAnswer(std::string_view target, DataContext& context)>;

struct ServerOptions {
  std::string dataFolder;
  std::vector<boost::asio::ip::tcp::endpoint> listen;
  // Who may report and who may read the page and the API. A client in neither is closed at accept.
  std::vector<Network> allowReport, allowRead;
  // Connections from these addresses are a reverse proxy's: the client is the last address of
  // their X-Forwarded-For, and that address is the one allowed, counted and logged.
  std::vector<boost::asio::ip::address> trustedProxies;
  bool tokensOnly = false;
  std::size_t maxConnections = 1024;
  std::size_t maxPerAddress = 64;
  std::chrono::milliseconds headerDeadline{10000};  // from a request's first byte to its header's end
  std::chrono::milliseconds idleTimeout{5000};      // waiting for a request's first byte
  int threads = 4;                                  // I/O threads, and as many for the data routes
  // Answers sent in pieces (the CSV export) at once, from one client address and in all; one
  // beyond is answered 429 with Retry-After. A piece the client has not taken within the
  // progress deadline ends the export: the deadline is on progress, never on the whole answer.
  std::size_t maxExportsPerAddress = 2;
  std::size_t maxExports = 8;
  std::chrono::milliseconds exportProgressDeadline{15000};
  std::function<void()> ready;     // called once every listener is bound
  std::function<void()> stopping;  // called when the stop begins
  DataRoutes dataRoutes = ServeData;
};

// Parses "0.0.0.0:80", "127.0.0.1:0", "[::1]:8080".
std::optional<boost::asio::ip::tcp::endpoint> ParseListenAddress(const std::string& text);

// The client a request through a trusted proxy comes from: the last address of its
// X-Forwarded-For fields (the one the proxy itself saw), nullopt when there is none.
std::optional<boost::asio::ip::address> LastForwardedAddress(const std::vector<std::string_view>& fields);

class ServerState;

class HttpServer {
 public:
  HttpServer(ServerOptions options, std::function<void(const std::string&)> log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Takes SIGTERM and SIGINT, binds every listen address (throws, naming the address and the
  // system's reason, when one cannot be bound), calls options.ready, and serves until a signal
  // or RequestStop; then stops accepting, answers every report already received, and returns.
  void Run();

  // Begins the same stop as a signal, `reason` naming it in the log ("WM_CLOSE"). Safe from any
  // thread, before Run too (the stop then begins as soon as Run serves), and again.
  void RequestStop(const std::string& reason);

 private:
  std::unique_ptr<ServerState> state_;
};

}  // namespace station
