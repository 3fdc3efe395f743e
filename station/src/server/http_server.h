#pragma once
// The station's HTTP server: Boost.Beast reads each request header within its limits and its
// deadline; the meaning of the target is ReadReport's and ServeData's.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/answers.h"
#include "server/data_routes.h"
#include "server/networks.h"
#include "store/ingest.h"

namespace station {

struct ServerOptions {
  std::string dataFolder;
  std::vector<boost::asio::ip::tcp::endpoint> listen;
  std::vector<Network> allowed;
  bool tokensOnly = false;
  std::size_t maxConnections = 1024;
  std::chrono::milliseconds headerDeadline{10000};
  int threads = 4;
  std::function<void()> ready;     // called once every listener is bound (systemd READY=1)
  std::function<void()> stopping;  // called when the stop begins (systemd STOPPING=1)
};

// Parses "0.0.0.0:80", "127.0.0.1:0", "[::1]:8080".
std::optional<boost::asio::ip::tcp::endpoint> ParseListenAddress(const std::string& text);

class ServerState;

class HttpServer {
 public:
  HttpServer(ServerOptions options, std::function<void(const std::string&)> log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every listen address (throws when one cannot be bound), serves until SIGTERM or SIGINT,
  // then stops accepting, answers every report already received, and returns.
  void Run();

 private:
  std::unique_ptr<ServerState> state_;
};

}  // namespace station
