#include "client_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <string_view>

#include "http_client.h"

namespace station::test {

ReportLoad::ReportLoad(Options options) : options_(std::move(options)), running_(options_.clients) {
  for (int i = 0; i < options_.clients; ++i) clients_.emplace_back([this] { Client(); });
}

std::string ReportLoad::Temperature(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%04d", number / 10000, number % 10000);
  return text;
}

std::string ReportLoad::StoredTemperature(int number) {
  return Temperature(number) + "00";
}

void ReportLoad::Client() {
  Send();
  --running_;
}

void ReportLoad::Send() {
  while (!stop_) {
    int number = next_++;
    if (options_.limit > 0 && number > options_.limit) return;
    bool outOfRange = options_.outOfRangeEvery > 0 && number % options_.outOfRangeEvery == 0;
    std::string target = options_.path + "?temp=" + Temperature(number) + "&humid=" + (outOfRange ? "106" : "50");
    auto start = Clock::now();
    HttpResult answer = Get(options_.port, target, options_.deadline, options_.sourceAddress);
    ReportOutcome outcome{number, answer.answered, answer.status, Clock::now() - start};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_.push_back(outcome);
    }
    if (!answer.answered) return;
    if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
  }
}

bool ReportLoad::WaitUntilDone(std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    bool ended = running_ == 0;  // read first: a client ends only after its last outcome is kept
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (options_.limit > 0 && outcomes_.size() >= static_cast<std::size_t>(options_.limit)) return true;
    }
    if (ended) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<ReportOutcome> ReportLoad::Stop() {
  stop_ = true;
  for (auto& client : clients_) client.join();
  clients_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  return outcomes_;
}

LatencySummary Summarize(const std::vector<ReportOutcome>& outcomes) {
  std::vector<double> ms;
  for (const auto& o : outcomes) ms.push_back(std::chrono::duration<double, std::milli>(o.latency).count());
  std::sort(ms.begin(), ms.end());
  LatencySummary summary;
  summary.count = ms.size();
  if (ms.empty()) return summary;
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  summary.medianMs = at(0.5);
  summary.p99Ms = at(0.99);
  summary.maxMs = ms.back();
  return summary;
}

struct ConnectionLoad::Slot {
  enum class State { kClosed, kConnecting, kOpen };
  int fd = -1;
  State state = State::kClosed;
  Clock::time_point openedAt;
  std::size_t sent = 0;  // bytes of the drip's request sent
};

namespace {

const std::string_view kHeldRequest = "GET /api/stations HTTP/1.1\r\nHost: station\r\n\r\n";
const std::string_view kDripRequest = "GET /drip?temp=1&humid=2 HTTP/1.0\r\n\r\n";

// A non-blocking connect from `source` to the address; -1 when the socket cannot even be made.
int StartConnect(const sockaddr_in& peer, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    // The port is chosen at connect, by the whole address pair: thousands of connections from
    // one source address would otherwise run out of ports at bind.
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

std::size_t CountStatusLines(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find("HTTP/1."); at != std::string_view::npos; at = bytes.find("HTTP/1.", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

ConnectionLoad::ConnectionLoad(Options options) : options_(std::move(options)), slots_(options_.connections) {
  thread_ = std::thread([this] { Run(); });
}

ConnectionLoad::~ConnectionLoad() {
  stop_ = true;
  thread_.join();
  for (auto& slot : slots_) {
    if (slot.fd >= 0) close(slot.fd);
  }
}

ConnectionLoad::Counts ConnectionLoad::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Counts counts = counts_;
  counts.open = static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.state == Slot::State::kOpen; }));
  return counts;
}

int ConnectionLoad::OpenFor(std::chrono::steady_clock::duration age) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = Clock::now();
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
    return s.state == Slot::State::kOpen && now - s.openedAt >= age;
  }));
}

void ConnectionLoad::Run() {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  inet_pton(AF_INET, options_.address.c_str(), &peer.sin_addr);
  const std::string_view request = options_.kind == Kind::kHeld ? kHeldRequest : kDripRequest;
  auto sendNext = [&](Slot& slot) {
    // The held send their request at once; the drip a byte a tick. A drip that sent all of its
    // request (the station let it) waits for the answer.
    std::size_t length = options_.kind == Kind::kHeld ? request.size() : 1;
    length = std::min(length, request.size() - slot.sent);
    if (length == 0) return;
    ssize_t n = send(slot.fd, request.data() + slot.sent, length, MSG_NOSIGNAL);
    if (n > 0) slot.sent += static_cast<std::size_t>(n);
  };
  auto closeSlot = [&](Slot& slot) {
    close(slot.fd);
    slot = Slot{};
  };
  std::vector<pollfd> polled;
  std::vector<std::size_t> polledSlot;
  auto nextTick = Clock::now();
  char buffer[16384];
  while (!stop_) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto now = Clock::now();
    if (now >= nextTick) {
      for (auto& slot : slots_) {
        if (slot.state == Slot::State::kClosed) {
          slot.fd = StartConnect(peer, options_.sourceAddress);
          if (slot.fd >= 0) slot.state = Slot::State::kConnecting;
        } else if (slot.state == Slot::State::kOpen) {
          sendNext(slot);
        }
      }
      nextTick += options_.tick;
      if (nextTick < now) nextTick = now + options_.tick;  // a slow round: no burst to catch up
    }
    polled.clear();
    polledSlot.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const Slot& slot = slots_[i];
      if (slot.state == Slot::State::kClosed) continue;
      polled.push_back(
          pollfd{slot.fd, static_cast<short>(slot.state == Slot::State::kConnecting ? POLLOUT : POLLIN), 0});
      polledSlot.push_back(i);
    }
    lock.unlock();
    // Short enough that a stop is seen at once.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    int timeout = static_cast<int>(std::clamp<long long>(wait, 0, 100));
    if (poll(polled.data(), polled.size(), timeout) <= 0) continue;
    lock.lock();
    for (std::size_t k = 0; k < polled.size(); ++k) {
      if (polled[k].revents == 0) continue;
      Slot& slot = slots_[polledSlot[k]];
      if (slot.state == Slot::State::kConnecting) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
          closeSlot(slot);  // tried again at the next tick
          continue;
        }
        ++counts_.connected;
        slot.state = Slot::State::kOpen;
        slot.openedAt = Clock::now();
        sendNext(slot);
        continue;
      }
      ssize_t n = recv(slot.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        counts_.answers += CountStatusLines(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ++counts_.closedByStation;
        closeSlot(slot);
      }
    }
  }
}

}  // namespace station::test
