#include "server/http_server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/report_request.h"
#include "core/whole_number.h"
#include "server/refusal_log.h"
#include "store/ingest.h"
#include "store/store_error.h"
#include "system/free_bind.h"
#include "system/port_owner.h"

namespace station {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Address = asio::ip::address;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kTargetLimit = 4 * 1024;
constexpr auto kWriteDeadline = std::chrono::seconds(15);
constexpr auto kStopDeadline = std::chrono::seconds(10);
constexpr auto kFailedAcceptPause = std::chrono::milliseconds(50);
// How long a client refused an export is asked to wait (Retry-After): a slot is free again as
// soon as any export ends, so a short wait finds one soon without a retry in a tight loop.
constexpr const char* kExportRetryAfterSeconds = "10";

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

// The connections each client address holds, so that no one address takes every slot.
class AddressCounts {
 public:
  explicit AddressCounts(std::size_t limit) : limit_(limit) {}
  bool Enter(const Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& count = counts_[address];
    if (count >= limit_) return false;
    ++count;
    return true;
  }
  void Leave(const Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(address);
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::map<Address, std::size_t> counts_;
};

// The exports running: at most `perAddress` from one client address and `overall` in all.
class ExportCounts {
 public:
  ExportCounts(std::size_t perAddress, std::size_t overall) : perAddress_(perAddress), overall_(overall) {}
  bool Enter(const Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (total_ >= overall_) return false;
    std::size_t& count = counts_[address];
    if (count >= perAddress_) {
      if (count == 0) counts_.erase(address);
      return false;
    }
    ++count;
    ++total_;
    return true;
  }
  void Leave(const Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(address);
    if (found == counts_.end()) return;
    --total_;
    if (--found->second == 0) counts_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::size_t perAddress_, overall_;
  std::size_t total_ = 0;
  std::map<Address, std::size_t> counts_;
};

}  // namespace

std::optional<tcp::endpoint> ParseListenAddress(const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = ParseWholeNumber<unsigned short>(std::string_view(text).substr(colon + 1));
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || !port) return std::nullopt;
  return tcp::endpoint(address, *port);
}

std::optional<Address> LastForwardedAddress(const std::vector<std::string_view>& fields) {
  if (fields.empty()) return std::nullopt;
  std::string_view last = fields.back();
  std::size_t comma = last.rfind(',');
  if (comma != std::string_view::npos) last = last.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  boost::system::error_code ec;
  Address address = asio::ip::make_address(std::string(last), ec);
  if (ec) return std::nullopt;
  return Unmapped(address);
}

class ServerState {
 public:
  ServerState(ServerOptions serverOptions, std::function<void(const std::string&)> logLine)
      : options(std::move(serverOptions)),
        log(std::move(logLine)),
        gate(options.maxConnections),
        perAddress(options.maxPerAddress),
        exports(options.maxExportsPerAddress, options.maxExports),
        readers(options.dataFolder),
        ingest(options.dataFolder, log),
        data{readers, counters, ingest, UnixNow},
        dataPool(static_cast<std::size_t>(options.threads > 0 ? options.threads : 1)),
        logTimer(ioc) {}

  bool IsTrustedProxy(const Address& address) const {
    for (const auto& proxy : options.trustedProxies) {
      if (Unmapped(proxy) == address) return true;
    }
    return false;
  }

  bool MayConnect(const Address& address) const {
    return AnyContains(options.allowReport, address) || AnyContains(options.allowRead, address);
  }

  // Every answer is counted; every one but a 200 is logged, summarised. `detail` says what failed.
  void Counted(Answer answer, const Address& client, std::string_view method, std::string_view target,
               const std::string& detail) {
    counters.Count(answer);
    if (answer == Answer::kStored || answer == Answer::kServed) return;
    std::string status = std::to_string(StatusOf(answer)) + " " + std::string(ReasonOf(answer));
    if (!detail.empty()) status += " (" + detail + ")";
    Refused(Refusal{status, client.to_string(), std::string(method), std::string(target)});
  }

  void Refused(const Refusal& refusal) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(refusalsMutex);
      lines = refusals.Note(RefusalLog::Clock::now(), refusal);
    }
    for (const auto& line : lines) log(line);
  }

  void FlushRefusals(bool all) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(refusalsMutex);
      lines = all ? refusals.FlushAll() : refusals.Flush(RefusalLog::Clock::now());
    }
    for (const auto& line : lines) log(line);
  }

  void KeepFlushingRefusals() {
    logTimer.expires_after(RefusalLog::kInterval);
    logTimer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      FlushRefusals(false);
      KeepFlushingRefusals();
    });
  }

  // A report read: true when it may go on to the writer, false when the stop has begun and it is
  // to be refused. Either way ReportDone follows once it is answered.
  bool ReportBegun() {
    reportsInFlight.fetch_add(1);
    return !stopping.load();
  }
  void ReportDone() {
    if (reportsInFlight.fetch_sub(1) == 1 && stopping.load()) Finish();
  }
  // The signal's half of the stop: with no report in flight the stop is done at once; otherwise
  // the last one answered finishes it.
  void BeginStop() {
    stopping.store(true);
    if (reportsInFlight.load() == 0) Finish();
  }
  void Finish() {
    if (!finished.exchange(true)) ioc.stop();
  }

  // In this order: the writer drains into a living io_context; the data pool, destroyed before
  // both, ends its routes first; the sessions that are destroyed last still find the gate, the
  // counts and the counters.
  ServerOptions options;
  std::function<void(const std::string&)> log;
  AnswerCounters counters;
  ConnectionGate gate;
  AddressCounts perAddress;
  ExportCounts exports;
  std::mutex refusalsMutex;
  RefusalLog refusals;
  ReaderPool readers;
  asio::io_context ioc;
  Ingest ingest;
  DataContext data;
  asio::thread_pool dataPool;
  asio::steady_timer logTimer;
  // The stop's beginning, as Run sets it up; called on the io_context's threads only.
  std::function<void(const std::string&)> beginStop;
  std::atomic<int> reportsInFlight{0};  // read, not yet answered: what a stop must finish
  std::atomic<bool> stopping{false};
  std::atomic<bool> finished{false};
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `charged`: the address this connection is counted under from the start (none for a proxy's
  // connection, which is counted by each request's forwarded address).
  Session(tcp::socket socket, ServerState& state, const Address& peer, std::optional<Address> charged)
      : stream_(std::move(socket)),
        state_(state),
        peer_(peer),
        client_(peer),
        charged_(std::move(charged)),
        timer_(stream_.get_executor()) {}
  ~Session() {
    EndExport();
    if (charged_) state_.perAddress.Leave(*charged_);
    state_.gate.Leave();
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::DoRead, shared_from_this()));
  }

 private:
  // Between requests the connection is idle: it may stay so for the idle timeout, then it is
  // closed without a word. Once a request's first byte is here, its header must be whole within
  // the header deadline, or it is answered 408.
  void DoRead() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    method_ = http::verb::unknown;
    target_.clear();
    stream_.expires_never();
    if (buffer_.size() != 0) return ReadHeader();  // the next request came with the last one
    auto phase = ++phase_;
    Arm(state_.options.idleTimeout, phase);
    stream_.async_read_some(buffer_.prepare(kHeaderLimit),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this(), phase));
  }

  void OnFirstBytes(std::uint64_t phase, beast::error_code ec, std::size_t bytes) {
    if (phase != phase_) return;
    ++phase_;
    if (ec) return Close();  // idle past the timeout, or the client went away
    buffer_.commit(bytes);
    ReadHeader();
  }

  void ReadHeader() {
    headerBytes_ = 0;
    auto phase = ++phase_;
    Arm(state_.options.headerDeadline, phase);
    ReadSomeHeader(phase);
  }

  // The header is read piece by piece so that its whole size is bounded here: the parser bounds
  // only what each piece leaves unparsed, and would keep the fields of a header dripped in small
  // pieces without end.
  void ReadSomeHeader(std::uint64_t phase) {
    http::async_read_some(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::OnReadSome, shared_from_this(), phase));
  }

  void OnReadSome(std::uint64_t phase, beast::error_code ec, std::size_t bytes) {
    if (phase != phase_) return;
    headerBytes_ += bytes;
    if (!ec && headerBytes_ > kHeaderLimit) ec = http::error::header_limit;
    if (!ec && !parser_->is_header_done()) return ReadSomeHeader(phase);
    OnRead(ec);
  }

  // The deadline of the read in `phase`: when it passes first, the read is cancelled and its
  // handler learns so from timedOut_.
  void Arm(std::chrono::milliseconds deadline, std::uint64_t phase) {
    timedOut_ = false;
    timer_.expires_after(deadline);
    timer_.async_wait([self = shared_from_this(), phase](beast::error_code ec) {
      if (ec || phase != self->phase_) return;
      self->timedOut_ = true;
      self->stream_.cancel();
    });
  }

  void OnRead(beast::error_code ec) {
    ++phase_;
    timer_.cancel();
    if (timedOut_) return Reply(Answer::kTimeout, std::string(TextOf(Answer::kTimeout)), false);
    if (ec == http::error::end_of_stream || ec == asio::error::connection_reset || ec == asio::error::eof) {
      return Close();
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
    Guarded([this] { Handle(); });
  }

  // Every route runs under this: whatever it throws becomes a 500, counted and logged, and the
  // connection goes on with its next request.
  template <typename Route>
  void Guarded(Route route) {
    try {
      route();
    } catch (const std::exception& e) {
      Failed(e.what());
    } catch (...) {
      Failed("an unknown exception");
    }
  }

  void Failed(const std::string& what) {
    constexpr std::size_t kDetailBytes = 200;
    if (replying_) {  // an answer is already on its way: nothing more can be said
      state_.log("a connection failed while answering: " + what.substr(0, kDetailBytes));
      return Close();
    }
    failure_ = what.substr(0, kDetailBytes);
    Reply(Answer::kInternalError, std::string(TextOf(Answer::kInternalError)), keepAlive_);
  }

  // After the header limit was hit: Beast takes the request line before the fields, so a target
  // still unknown means the request line alone ran past 8 KiB, and so its target past 4 KiB.
  bool RequestLineTooLong() const {
    auto target = parser_->get().target();
    return target.empty() || target.size() > kTargetLimit;
  }

  void Handle() {
    auto& request = parser_->get();
    method_ = request.method();
    // A body is never read: an answer to a request that has one ends the connection.
    keepAlive_ =
        request.keep_alive() && !parser_->chunked() && (!parser_->content_length() || *parser_->content_length() == 0);
    std::string_view target(request.target().data(), request.target().size());
    if (target.size() > kTargetLimit) return Reply(Answer::kTargetTooLong, "the target is too long\n", false);
    target_ = target;
    if (method_ != http::verb::get && method_ != http::verb::head) {
      return Reply(Answer::kMethodNotAllowed, "only GET and HEAD\n", false, {{"Allow", "GET, HEAD"}});
    }
    if (state_.IsTrustedProxy(peer_)) {
      std::vector<std::string_view> forwarded;
      for (auto [it, end] = request.equal_range("X-Forwarded-For"); it != end; ++it) {
        forwarded.emplace_back(it->value().data(), it->value().size());
      }
      auto client = LastForwardedAddress(forwarded);
      client_ = client ? *client : peer_;
      // Without a client address the proxy's own would be taken, which every list allows.
      if (!client) return Reply(Answer::kForbiddenNetwork, "forbidden\n", false);
      if (!ChargeTo(client_)) return;
    }
    ReportReading reading = ReadReport(target);
    bool isReport = !std::holds_alternative<NotAReport>(reading);
    if (!AnyContains(isReport ? state_.options.allowReport : state_.options.allowRead, client_)) {
      return Reply(Answer::kForbiddenNetwork, "forbidden\n", keepAlive_);
    }
    if (isReport && method_ == http::verb::head) {
      // A link checker's HEAD must store nothing; a report is sent by GET only.
      return Reply(Answer::kMethodNotAllowed, "a report is sent by GET\n", keepAlive_, {{"Allow", "GET"}});
    }
    if (auto* refusal = std::get_if<ReportRefusal>(&reading)) {
      return Reply(AnswerFor(*refusal), std::string(ReportRefusalText(*refusal)), keepAlive_);
    }
    if (auto* report = std::get_if<Report>(&reading)) return SubmitReport(std::move(*report));
    AskDataRoutes(std::string(target));
  }

  // A proxy's connection is counted under the client of its current request; over the limit it
  // is closed, as a direct connection would be at accept.
  bool ChargeTo(const Address& client) {
    if (charged_ == client) return true;
    if (charged_) state_.perAddress.Leave(*charged_);
    charged_.reset();
    if (!state_.perAddress.Enter(client)) {
      state_.Refused(
          Refusal{"closed (too_many_connections)", client.to_string(), std::string(http::to_string(method_)), target_});
      Close();
      return false;
    }
    charged_ = client;
    return true;
  }

  // The data routes read the database: they run on a pool of their own, never on the threads
  // that read reports, and their answer comes back to this connection's strand.
  void AskDataRoutes(std::string target) {
    asio::post(state_.dataPool, [self = shared_from_this(), target = std::move(target)] {
      HttpAnswer answer;
      std::string failure;
      try {
        answer = self->state_.options.dataRoutes(target, self->state_.data);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "an unknown exception";
      }
      asio::post(
          self->stream_.get_executor(), [self, answer = std::move(answer), failure = std::move(failure)]() mutable {
            self->Guarded([&] {
              if (!failure.empty()) return self->Failed(failure);
              if (answer.pieces) return self->BeginPieces(std::move(answer));
              self->Reply(answer.answer, std::move(answer.body), self->keepAlive_, answer.headers, answer.contentType);
            });
          });
    });
  }

  // --- An answer sent in pieces, as its source makes them. ---
  //
  // HTTP/1.1 gets it chunked and the connection goes on; HTTP/1.0 gets the same bytes and the end
  // of the connection as their end. At most two pieces are held: the one being written and the
  // next, made on the data pool meanwhile. The header goes out with the first piece, so that a
  // database that fails at once is still answered 503.

  void BeginPieces(HttpAnswer answer) {
    pieceAnswer_ = std::move(answer);
    if (method_ == http::verb::head) return WritePieceHeader();  // the header GET would get; nothing read
    if (!state_.exports.Enter(client_)) {
      pieceAnswer_ = {};
      return Reply(Answer::kTooManyExports, std::string(TextOf(Answer::kTooManyExports)), keepAlive_,
                   {{"Retry-After", kExportRetryAfterSeconds}});
    }
    exportSlot_ = client_;
    replying_ = true;  // a failure from here on can only end the connection
    pieceHeaderSent_ = false;
    piecesEnded_ = false;
    FetchPiece();
  }

  void FetchPiece() {
    fetching_ = true;
    asio::post(state_.dataPool, [self = shared_from_this(), pieces = pieceAnswer_.pieces] {
      std::string piece, failure;
      bool unavailable = false;
      try {
        piece = pieces->Next();
      } catch (const StoreError& e) {
        failure = e.what();
        unavailable = true;
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "an unknown exception";
      }
      asio::post(self->stream_.get_executor(),
                 [self, piece = std::move(piece), failure = std::move(failure), unavailable]() mutable {
                   self->Guarded([&] { self->OnPiece(std::move(piece), failure, unavailable); });
                 });
    });
  }

  void OnPiece(std::string piece, const std::string& failure, bool unavailable) {
    fetching_ = false;
    if (!exportSlot_) return;  // the export ended meanwhile
    if (!failure.empty()) {
      if (pieceHeaderSent_) return Failed(failure);
      EndExport();
      replying_ = false;
      if (unavailable) {
        return Reply(Answer::kUnavailable, "the database is unavailable: " + failure + "\n", keepAlive_);
      }
      return Failed(failure);
    }
    if (piece.empty()) piecesEnded_ = true;
    nextPiece_ = std::move(piece);
    if (!pieceHeaderSent_) return WritePieceHeader();
    if (!writingPiece_) WriteNextPiece();
  }

  void WritePieceHeader() {
    std::string method(http::to_string(method_));
    state_.Counted(pieceAnswer_.answer, client_, method, target_, {});
    unsigned version = parser_->get().version();
    chunked_ = version >= 11;
    if (!chunked_) keepAlive_ = false;  // the end of the connection is the end of the body
    pieceResponse_ = {};
    pieceResponse_.version(version);
    pieceResponse_.result(static_cast<unsigned>(StatusOf(pieceAnswer_.answer)));
    pieceResponse_.set(http::field::server, "dewlark-station");
    pieceResponse_.set(http::field::content_type, pieceAnswer_.contentType);
    for (auto& [name, value] : pieceAnswer_.headers) pieceResponse_.set(name, value);
    pieceResponse_.keep_alive(keepAlive_);
    if (chunked_) pieceResponse_.chunked(true);
    pieceSerializer_.emplace(pieceResponse_);
    pieceHeaderSent_ = true;
    replying_ = true;
    ArmProgressDeadline();
    http::async_write_header(stream_, *pieceSerializer_,
                             beast::bind_front_handler(&Session::OnPieceHeader, shared_from_this()));
  }

  void OnPieceHeader(beast::error_code ec, std::size_t) {
    DisarmProgressDeadline();
    if (ec) return EndPieces(ec);
    if (method_ == http::verb::head) {
      pieceAnswer_ = {};
      pieceSerializer_.reset();
      replying_ = false;
      if (!keepAlive_) return Close();
      return DoRead();
    }
    WriteNextPiece();
  }

  void WriteNextPiece() {
    if (!nextPiece_) {
      if (!fetching_ && !piecesEnded_) FetchPiece();
      return;
    }
    writingPiece_ = true;
    ArmProgressDeadline();
    if (nextPiece_->empty()) {  // the body is whole
      nextPiece_.reset();
      if (!chunked_) return EndPieces({});
      return asio::async_write(stream_, http::make_chunk_last(),
                               beast::bind_front_handler(&Session::OnLastPiece, shared_from_this()));
    }
    writtenPiece_ = std::move(*nextPiece_);
    nextPiece_.reset();
    if (!piecesEnded_) FetchPiece();  // made while this one is written
    auto done = beast::bind_front_handler(&Session::OnPieceWritten, shared_from_this());
    if (chunked_) return asio::async_write(stream_, http::make_chunk(asio::buffer(writtenPiece_)), std::move(done));
    asio::async_write(stream_, asio::buffer(writtenPiece_), std::move(done));
  }

  void OnPieceWritten(beast::error_code ec, std::size_t) {
    DisarmProgressDeadline();
    writingPiece_ = false;
    writtenPiece_ = std::string();  // its memory too
    if (ec) return EndPieces(ec);
    WriteNextPiece();
  }

  void OnLastPiece(beast::error_code ec, std::size_t) {
    DisarmProgressDeadline();
    writingPiece_ = false;
    EndPieces(ec);
  }

  // Each write of an export must be taken by the client within the progress deadline: the
  // deadline is on progress, so a slow link that keeps reading is never cut off.
  void ArmProgressDeadline() {
    stream_.expires_never();
    Arm(state_.options.exportProgressDeadline, ++phase_);
  }

  // A wait for the data pool is the station's own: no deadline runs while the next piece is made.
  void DisarmProgressDeadline() {
    ++phase_;
    timer_.cancel();
  }

  // The export is over: whole (no error), cut off at the progress deadline, or the client gone.
  void EndPieces(beast::error_code ec) {
    bool cutOff = timedOut_;
    bool whole = !ec && !cutOff && piecesEnded_;
    EndExport();
    replying_ = false;
    pieceAnswer_ = {};
    pieceSerializer_.reset();
    if (cutOff) {
      state_.Refused(Refusal{"cut off (no piece taken within the progress deadline)", client_.to_string(),
                             std::string(http::to_string(method_)), target_});
      return Abort();
    }
    if (!whole || !keepAlive_) return Close();
    DoRead();
  }

  // A client that stopped reading is reset, not closed: what it did not take is dropped at once
  // rather than kept in the kernel's buffers for a peer that may never read it.
  void Abort() {
    beast::error_code ignored;
    stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    stream_.close();
  }

  void EndExport() {
    if (!exportSlot_) return;
    state_.exports.Leave(*exportSlot_);
    exportSlot_.reset();
  }

  void SubmitReport(Report report) {
    if (!state_.ReportBegun()) {
      // The stop has begun: no answer, so that the sender keeps its reading and sends it again.
      state_.ReportDone();
      return Close();
    }
    reportInFlight_ = true;
    IngestItem item;
    item.key = std::move(report.key);
    item.time = UnixNow();  // the request carries no time: the station's clock at arrival
    item.value = report.value;
    item.tokensOnly = state_.options.tokensOnly;
    // Runs on the writer's thread: hand the outcome back to this connection's strand.
    item.done = [self = shared_from_this()](IngestOutcome outcome) {
      asio::post(self->stream_.get_executor(), [self, outcome] { self->Guarded([&] { self->OnStored(outcome); }); });
    };
    state_.ingest.Submit(std::move(item));
  }

  void OnStored(IngestOutcome outcome) {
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
    replying_ = true;
    std::string method = method_ == http::verb::unknown ? "" : std::string(http::to_string(method_));
    state_.Counted(answer, client_, method, target_, failure_);
    failure_.clear();
    keepAlive_ = keepAlive;
    response_ = {};
    response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
    response_.result(static_cast<unsigned>(StatusOf(answer)));
    response_.set(http::field::server, "dewlark-station");
    response_.set(http::field::content_type, contentType);
    for (auto& [name, value] : headers) response_.set(name, value);
    // HEAD: the length GET's body would have, and no body.
    std::size_t length = body.size();
    if (method_ != http::verb::head) response_.body() = std::move(body);
    response_.content_length(length);
    response_.keep_alive(keepAlive);
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, response_, beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    replying_ = false;
    if (reportInFlight_) {
      reportInFlight_ = false;
      state_.ReportDone();
    }
    if (ec || !keepAlive_) return Close();
    DoRead();
  }

  void Close() {
    ++phase_;
    timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  ServerState& state_;
  Address peer_;    // the connection's other end
  Address client_;  // whom the current request is from: the peer, or whom a trusted proxy names
  std::optional<Address> charged_;
  asio::steady_timer timer_;
  std::uint64_t phase_ = 0;
  std::size_t headerBytes_ =
      0;  // of the request being read  // which read the timer watches; a late timer of an earlier one is ignored
  bool timedOut_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  http::verb method_ = http::verb::unknown;
  std::string target_;
  std::string failure_;  // what a route threw, for the 500's log line
  bool keepAlive_ = false;
  bool replying_ = false;
  bool reportInFlight_ = false;
  // An answer in pieces: its source and header, the piece being written and the next one.
  HttpAnswer pieceAnswer_;
  http::response<http::empty_body> pieceResponse_;
  std::optional<http::response_serializer<http::empty_body>> pieceSerializer_;
  std::optional<Address> exportSlot_;     // the address the running export is counted under
  std::optional<std::string> nextPiece_;  // "" for the end of the body
  std::string writtenPiece_;
  bool chunked_ = false;
  bool fetching_ = false;
  bool writingPiece_ = false;
  bool pieceHeaderSent_ = false;
  bool piecesEnded_ = false;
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
      auto timer = std::make_shared<asio::steady_timer>(acceptor_.get_executor(), kFailedAcceptPause);
      timer->async_wait([self = shared_from_this(), timer](beast::error_code) { self->WaitForSlot(); });
      return;
    }
    Admit(std::move(socket));
    WaitForSlot();
  }

  // A client outside every allowed network, or one over its share of connections, is closed at
  // once: it holds no slot and reads nothing.
  void Admit(tcp::socket socket) {
    beast::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
      socket.close(ec);
      return state_.gate.Leave();
    }
    Address address = Unmapped(peer.address());
    std::optional<Address> charged;
    if (!state_.IsTrustedProxy(address)) {
      const char* refusal = nullptr;
      if (!state_.MayConnect(address)) {
        refusal = "closed at accept (forbidden_network)";
      } else if (!state_.perAddress.Enter(address)) {
        refusal = "closed at accept (too_many_connections)";
      }
      if (refusal) {
        socket.close(ec);
        state_.gate.Leave();
        return state_.Refused(Refusal{refusal, address.to_string(), {}, {}});
      }
      charged = address;
    }
    std::make_shared<Session>(std::move(socket), state_, address, std::move(charged))->Start();
  }

  ServerState& state_;
  tcp::acceptor acceptor_;
};

// " (taken by NAME.exe, process N)" for an address in use where the system names its owner
// (Windows: "another program" when it does not); empty elsewhere. Windows refuses a port another
// program holds for exclusive use as access denied, not as in use.
std::string TakenBy(const tcp::endpoint& endpoint, const boost::system::error_code& code) {
  if (code != asio::error::address_in_use && code != asio::error::access_denied) return {};
  std::optional<PortOwner> owner = FindPortOwner(endpoint.port());
  if (!owner) return {};
  return " (taken by " +
         (owner->known ? owner->program + ", process " + std::to_string(owner->process)
                       : std::string("another program")) +
         ")";
}

tcp::acceptor Bind(asio::io_context& ioc, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(asio::make_strand(ioc));
  try {
    acceptor.open(endpoint.protocol());
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true));
    std::string prepared = PrepareListener(acceptor.native_handle());
    if (!prepared.empty()) throw std::runtime_error("cannot prepare the socket to listen: " + prepared);
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    // The one failure every user meets, in words everywhere: Wine has no text for Winsock's code.
    std::string reason =
        e.code() == asio::error::address_in_use ? std::string("address already in use") : e.code().message();
    throw std::runtime_error("cannot listen on " + EndpointText(endpoint) + ": " + reason +
                             TakenBy(endpoint, e.code()));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot listen on " + EndpointText(endpoint) + ": " + e.what());
  }
  return acceptor;
}

}  // namespace

HttpServer::HttpServer(ServerOptions options, std::function<void(const std::string&)> log)
    : state_(std::make_unique<ServerState>(std::move(options), std::move(log))) {}

HttpServer::~HttpServer() = default;

void HttpServer::Run() {
  ServerState& state = *state_;
  // Taken before anything listens: a stop asked for while binding is not lost.
  asio::signal_set signals(state.ioc, SIGINT, SIGTERM);
  std::vector<std::shared_ptr<Listener>> listeners;
  for (const auto& endpoint : state.options.listen) {
    tcp::acceptor acceptor = Bind(state.ioc, endpoint);
    state.log("listening on " + EndpointText(acceptor.local_endpoint()));
    listeners.push_back(std::make_shared<Listener>(state, std::move(acceptor)));
  }
  if (state.options.ready) state.options.ready();
  for (auto& listener : listeners) listener->Start(state.options.threads);
  state.KeepFlushingRefusals();

  asio::steady_timer stopDeadline(state.ioc);
  // A signal and RequestStop may both come, on different threads: the first one stops.
  std::atomic<bool> stopBegun{false};
  state.beginStop = [&](const std::string& reason) {
    if (stopBegun.exchange(true)) return;
    state.log("stopping on " + reason);
    if (state.options.stopping) state.options.stopping();
    for (auto& listener : listeners) listener->Stop();
    // A writer that cannot finish (a disk that hangs) must not keep the station from ending.
    stopDeadline.expires_after(kStopDeadline);
    stopDeadline.async_wait([&](beast::error_code waited) {
      if (!waited) state.Finish();
    });
    state.BeginStop();
  };
  signals.async_wait([&](beast::error_code ec, int signal) {
    if (ec) return;
    state.beginStop(signal == SIGTERM ? "SIGTERM" : "SIGINT");
  });

  auto serve = [&state] {
    // A handler that throws past every guard is logged; the thread serves on.
    for (;;) {
      try {
        state.ioc.run();
        return;
      } catch (const std::exception& e) {
        state.log(std::string("a connection failed: ") + e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < state.options.threads; ++i) threads.emplace_back(serve);
  serve();
  for (auto& t : threads) t.join();
  state.dataPool.join();
  state.beginStop = nullptr;
  state.gate.Close();
  state.FlushRefusals(true);
  int unanswered = state.reportsInFlight.load();
  state.log(unanswered == 0 ? std::string("stopped")
                            : "stopped with " + std::to_string(unanswered) + " report(s) unanswered");
}

void HttpServer::RequestStop(const std::string& reason) {
  // Posted, so that the stop begins on a thread of the server's: before Run serves, it waits in
  // the queue until then.
  ServerState* state = state_.get();
  asio::post(state->ioc, [state, reason] {
    if (state->beginStop) state->beginStop(reason);
  });
}

}  // namespace station
