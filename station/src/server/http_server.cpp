#include "server/http_server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "core/report_request.h"

namespace station {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kTargetLimit = 4 * 1024;
constexpr auto kWriteDeadline = std::chrono::seconds(15);
constexpr auto kStopDeadline = std::chrono::seconds(10);

std::int64_t UnixNow() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

// Admits at most `limit` connections at once; an acceptor that finds none free waits here and
// so leaves new connections in the kernel's listen queue.
class ConnectionGate {
 public:
  explicit ConnectionGate(std::size_t limit) : limit_(limit) {}
  // True when a slot was taken: the caller goes on at once. Otherwise `proceed` runs when a
  // connection ends and passes its slot on.
  bool EnterOrWait(std::function<void()> proceed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ >= limit_) {
      waiting_.push_back(std::move(proceed));
      return false;
    }
    ++active_;
    return true;
  }
  // After this no waiting acceptor is woken: the server is going away.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    waiting_.clear();
  }
  void Leave() {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || waiting_.empty()) {
        --active_;
        return;
      }
      next = std::move(waiting_.front());  // the slot passes on
      waiting_.pop_front();
    }
    next();
  }

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::size_t active_ = 0;
  bool closed_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace

std::optional<tcp::endpoint> ParseListenAddress(const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || port > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

class ServerState {
 public:
  ServerState(ServerOptions serverOptions, std::function<void(const std::string&)> logLine)
      : options(std::move(serverOptions)),
        log(std::move(logLine)),
        gate(this->options.maxConnections),
        readers(this->options.dataFolder),
        ingest(this->options.dataFolder, this->log),
        data{readers, counters, ingest, UnixNow} {}

  void Answered(Answer answer, const tcp::endpoint& peer) {
    counters.Count(answer);
    if (answer != Answer::kStored && answer != Answer::kServed) {
      log(std::to_string(StatusOf(answer)) + " " + std::string(ReasonOf(answer)) + " for " +
          peer.address().to_string());
    }
  }

  // In this order: the writer drains into a living io_context, and the sessions that the
  // io_context destroys last still find the gate and the counters.
  ServerOptions options;
  std::function<void(const std::string&)> log;
  AnswerCounters counters;
  ConnectionGate gate;
  ReaderPool readers;
  asio::io_context ioc;
  Ingest ingest;
  DataContext data;
  std::atomic<int> reportsInFlight{0};  // received, not yet answered: what a stop must finish
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ServerState& state) : stream_(std::move(socket)), state_(state) {
    boost::system::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
  }
  ~Session() { state_.gate.Leave(); }

  void Start() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::DoRead, shared_from_this()));
  }

 private:
  void DoRead() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // One deadline for the whole header: a client that drips a byte at a time is cut off too.
    stream_.expires_after(state_.options.headerDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream || ec == asio::error::connection_reset || ec == asio::error::eof) {
      return Close();
    }
    if (ec == beast::error::timeout) {
      // The stream has closed the socket: nothing more can be said to this client.
      if (buffer_.size() != 0 || requestsServed_ == 0) state_.Answered(Answer::kTimeout, peer_);
      return;
    }
    if (ec == http::error::header_limit) {
      return Reply(RequestLineTooLong() ? Answer::kTargetTooLong : Answer::kHeadersTooLarge,
                   "the request is too large\n", false);
    }
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::partial_message) {
      return Reply(Answer::kBadRequest, "not an HTTP request this station reads\n", false);
    }
    if (ec) return Close();  // the client went away
    Handle();
  }

  // After the header limit was hit: Beast takes the request line before the fields, so a target
  // still unknown means the request line alone ran past 8 KiB, and so its target past 4 KiB.
  bool RequestLineTooLong() const { return parser_->get().target().empty(); }

  void Handle() {
    auto& request = parser_->get();
    method_ = request.method();
    // A body is never read: an answer to a request that has one ends the connection.
    keepAlive_ =
        request.keep_alive() && !parser_->chunked() && (!parser_->content_length() || *parser_->content_length() == 0);
    std::string_view target(request.target().data(), request.target().size());
    if (target.size() > kTargetLimit) return Reply(Answer::kTargetTooLong, "the target is too long\n", false);
    if (method_ != http::verb::get && method_ != http::verb::head) {
      return Reply(Answer::kMethodNotAllowed, "only GET and HEAD\n", false, {{"Allow", "GET, HEAD"}});
    }
    if (!AnyContains(state_.options.allowed, peer_.address())) {
      return Reply(Answer::kForbiddenNetwork, "forbidden\n", keepAlive_);
    }
    ReportReading reading = ReadReport(target);
    if (auto* refusal = std::get_if<ReportRefusal>(&reading)) {
      return Reply(AnswerFor(*refusal), std::string(ReportRefusalText(*refusal)), keepAlive_);
    }
    if (auto* report = std::get_if<Report>(&reading)) return Store(std::move(*report));
    HttpAnswer answer = ServeData(target, state_.data);
    Reply(answer.answer, std::move(answer.body), keepAlive_, answer.headers, answer.contentType);
  }

  void Store(Report report) {
    ++state_.reportsInFlight;
    IngestItem item;
    item.key = std::move(report.key);
    item.time = UnixNow();  // the request carries no time: the station's clock at arrival
    item.temperatureMicros = report.temperatureMicros;
    item.humidityMicros = report.humidityMicros;
    item.tokensOnly = state_.options.tokensOnly;
    // Runs on the writer's thread: hand the outcome back to this connection's strand.
    item.done = [self = shared_from_this()](IngestOutcome outcome) {
      asio::post(self->stream_.get_executor(), [self, outcome] { self->OnStored(outcome); });
    };
    state_.ingest.Submit(std::move(item));
  }

  void OnStored(IngestOutcome outcome) {
    storing_ = true;
    switch (outcome) {
      case IngestOutcome::kStored:
        return Reply(Answer::kStored, "stored\n", keepAlive_);
      case IngestOutcome::kUnknownStation:
        return Reply(Answer::kUnknownStation, "no such station\n", keepAlive_);
      case IngestOutcome::kUnavailable:
        return Reply(Answer::kUnavailable, "the reading could not be stored; nothing was kept\n", keepAlive_);
    }
  }

  void Reply(Answer answer, std::string body, bool keepAlive,
             const std::vector<std::pair<std::string, std::string>>& headers = {},
             const std::string& contentType = "text/plain; charset=utf-8") {
    state_.Answered(answer, peer_);
    ++requestsServed_;
    keepAlive_ = keepAlive;
    response_ = {};
    response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
    response_.result(static_cast<unsigned>(StatusOf(answer)));
    response_.set(http::field::server, "dewlark-station");
    response_.set(http::field::content_type, contentType);
    for (auto& [name, value] : headers) response_.set(name, value);
    std::size_t length = body.size();
    if (method_ != http::verb::head) response_.body() = std::move(body);
    response_.content_length(length);
    response_.keep_alive(keepAlive);
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, response_, beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    if (storing_) {
      storing_ = false;
      --state_.reportsInFlight;
    }
    if (ec || !keepAlive_) return Close();
    DoRead();
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  ServerState& state_;
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  http::verb method_ = http::verb::unknown;
  bool keepAlive_ = false;
  bool storing_ = false;
  std::uint64_t requestsServed_ = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(ServerState& state, tcp::acceptor acceptor) : state_(state), acceptor_(std::move(acceptor)) {}

  // Several accepts are kept waiting at once, so that a burst of connections is taken by several
  // threads; each is started on the acceptor's strand, which keeps their handlers apart.
  void Start(int acceptsAtOnce) {
    for (int i = 0; i < acceptsAtOnce; ++i) {
      asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->WaitForSlot(); });
    }
  }
  void Stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  // Accepts on at once while slots are free: a hop through another thread for every
  // connection would bound the rate of new connections.
  void WaitForSlot() {
    bool entered = state_.gate.EnterOrWait(
        [self = shared_from_this()] { asio::post(self->acceptor_.get_executor(), [self] { self->DoAccept(); }); });
    if (entered) DoAccept();
  }

  void DoAccept() {
    if (!acceptor_.is_open()) return state_.gate.Leave();
    acceptor_.async_accept(asio::make_strand(state_.ioc),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (ec) {
      state_.gate.Leave();
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      // Out of descriptors or the like: the slot is free again; try on after a pause.
      auto timer = std::make_shared<asio::steady_timer>(acceptor_.get_executor(), std::chrono::milliseconds(50));
      timer->async_wait([self = shared_from_this(), timer](beast::error_code) { self->WaitForSlot(); });
      return;
    }
    std::make_shared<Session>(std::move(socket), state_)->Start();  // the session now holds the slot
    WaitForSlot();
  }

  ServerState& state_;
  tcp::acceptor acceptor_;
};

}  // namespace

HttpServer::HttpServer(ServerOptions options, std::function<void(const std::string&)> log)
    : state_(std::make_unique<ServerState>(std::move(options), std::move(log))) {}

HttpServer::~HttpServer() = default;

void HttpServer::Run() {
  ServerState& state = *state_;
  std::vector<std::shared_ptr<Listener>> listeners;
  for (const auto& endpoint : state.options.listen) {
    tcp::acceptor acceptor(asio::make_strand(state.ioc));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    state.log("listening on " + EndpointText(acceptor.local_endpoint()));
    listeners.push_back(std::make_shared<Listener>(state, std::move(acceptor)));
  }
  for (auto& listener : listeners) listener->Start(state.options.threads);

  asio::signal_set signals(state.ioc, SIGINT, SIGTERM);
  asio::steady_timer stopTimer(state.ioc);
  std::chrono::steady_clock::time_point stopBy;
  std::function<void()> waitForReports = [&] {
    if (state.reportsInFlight.load() == 0 || std::chrono::steady_clock::now() > stopBy) {
      state.ioc.stop();
      return;
    }
    stopTimer.expires_after(std::chrono::milliseconds(10));
    stopTimer.async_wait([&](beast::error_code) { waitForReports(); });
  };
  signals.async_wait([&](beast::error_code ec, int signal) {
    if (ec) return;
    state.log(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    for (auto& listener : listeners) listener->Stop();
    stopBy = std::chrono::steady_clock::now() + kStopDeadline;
    waitForReports();
  });

  std::vector<std::thread> threads;
  for (int i = 1; i < state.options.threads; ++i) threads.emplace_back([&] { state.ioc.run(); });
  state.ioc.run();
  for (auto& t : threads) t.join();
  // A session that read its report just as the count was seen at zero submits it after the
  // io_context has stopped: run on, within the same deadline, until its answer is written.
  while (state.reportsInFlight.load() > 0 && std::chrono::steady_clock::now() < stopBy) {
    state.ioc.restart();
    state.ioc.run_for(std::chrono::milliseconds(10));
  }
  state.gate.Close();
  int unanswered = state.reportsInFlight.load();
  state.log(unanswered == 0 ? std::string("stopped")
                            : "stopped with " + std::to_string(unanswered) + " report(s) unanswered");
}

}  // namespace station
