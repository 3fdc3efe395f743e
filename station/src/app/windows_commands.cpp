#include "app/windows_commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <fstream>
#include <iostream>

#include "app/alert_sender.h"
#include "app/commands.h"
#include "server/http_server.h"
#include "system/free_bind.h"
#include "system/port_owner.h"
#include "system/started_process.h"
#include "system/stop_window.h"

namespace station {

namespace {

using tcp = boost::asio::ip::tcp;

constexpr auto kStopWait = std::chrono::seconds(20);
constexpr auto kStartWait = std::chrono::seconds(15);
constexpr auto kStartPoll = std::chrono::milliseconds(200);

std::string EndpointText(const tcp::endpoint& endpoint) {
  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

// Where a client on this PC reaches a listener: an address of every interface is reached on
// loopback.
tcp::endpoint LocalEndpoint(const tcp::endpoint& listen) {
  if (!listen.address().is_unspecified()) return listen;
  if (listen.address().is_v6()) return tcp::endpoint(boost::asio::ip::address_v6::loopback(), listen.port());
  return tcp::endpoint(boost::asio::ip::address_v4::loopback(), listen.port());
}

std::string PageAddress(const tcp::endpoint& listen) {
  tcp::endpoint local = LocalEndpoint(listen);
  std::string host = local.address().to_string();
  if (local.address().is_v6()) host = "[" + host + "]";
  return "http://" + host + (local.port() == 80 ? "" : ":" + std::to_string(local.port())) + "/";
}

// Whether another program listens on the address: bound for a moment as serve would bind it,
// so that what refuses serve refuses this.
bool IsTaken(const tcp::endpoint& endpoint) {
  boost::asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  if (!PrepareListener(acceptor.native_handle()).empty()) return false;
  acceptor.bind(endpoint, ec);
  return ec == boost::asio::error::address_in_use || ec == boost::asio::error::access_denied;
}

bool Accepts(const tcp::endpoint& endpoint) {
  boost::asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(LocalEndpoint(endpoint), ec);
  return !ec;
}

// The last line serve logged, without its time, for the user to see why it ended.
std::string LastLogLine(const std::string& dataFolder) {
  std::ifstream file(LogFilePath(dataFolder), std::ios::binary);
  std::string line, last;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) last = line;
  }
  std::size_t space = last.find(' ');
  return space == std::string::npos ? last : last.substr(space + 1);
}

}  // namespace

int Stop(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  const std::string folder = line.One("data");
  switch (StopStationOn(folder, kStopWait)) {
    case StopOutcome::kNotRunning:
      out << "no station is running on " << folder << "\n";
      return 0;
    case StopOutcome::kEnded:
      out << "the station on " << folder << " has stopped\n";
      return 0;
    case StopOutcome::kStillRunning:
      break;
  }
  errors << "dewlark-station: the station on " << folder << " did not stop within " << kStopWait.count() << " s\n";
  return kExitFailure;
}

int Start(const CommandLine& line, std::ostream& out, std::ostream& errors) {
  ServerOptions options;
  DeliveryConfig delivery;
  if (auto problem = ReadServeOptions(line, options, delivery)) {
    errors << "dewlark-station: " << *problem << "\n" << CommandUsage("start");
    return kExitUsage;
  }
  for (const tcp::endpoint& endpoint : options.listen) {
    if (!IsTaken(endpoint)) continue;
    std::optional<PortOwner> owner = FindPortOwner(endpoint.port());
    errors << "dewlark-station: " << EndpointText(endpoint) << " is taken by "
           << (owner && owner->known ? owner->program + " (process " + std::to_string(owner->process) + ")"
                                     : std::string("another program"))
           << "\n";
    return kExitAddressTaken;
  }
  // serve with start's own options; --data as given, so that stop finds it by the same words.
  std::string program = ThisProgramPath();
  std::string commandLine = QuoteWindowsArgument(program) + " serve";
  for (const std::string& word : CommandWords(line)) commandLine += " " + QuoteWindowsArgument(word);
  std::string reason;
  auto process = StartedProcess::Start(program, commandLine, reason);
  if (!process) {
    errors << "dewlark-station: cannot start serve: " << reason << "\n";
    return kExitFailure;
  }
  auto deadline = std::chrono::steady_clock::now() + kStartWait;
  const tcp::endpoint& first = options.listen.front();
  for (;;) {
    if (Accepts(first)) {
      out << "the station is running at " << PageAddress(first) << "\n";
      return 0;
    }
    if (process->WaitForEnd(kStartPoll)) {
      errors << "dewlark-station: serve ended at once: " << LastLogLine(options.dataFolder) << "\n";
      return kExitFailure;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  errors << "dewlark-station: serve (process " << process->Id() << ") did not listen on " << EndpointText(first)
         << " within " << kStartWait.count() << " s: " << LastLogLine(options.dataFolder) << "\n";
  return kExitFailure;
}

}  // namespace station
