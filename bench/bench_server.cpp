#include "bench/bench_server.h"

#include <string>

#include "tests/support/loopback_sockets.h"

namespace {

const char kReply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nOK";
const long kPollMs = 100;
const DWORD kPeerSilenceMs = 2000;
const std::size_t kMaxRequestBytes = 4096;

bool IsReadable(SOCKET s, long limitMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval limit;
  limit.tv_sec = limitMs / 1000;
  limit.tv_usec = (limitMs % 1000) * 1000;
  return select(0, &readable, NULL, NULL, &limit) > 0;
}

}  // namespace

BenchServer::BenchServer() : stopping(false), answered(0), answeredApart(0) {}

BenchServer::~BenchServer() {
  Stop();
}

bool BenchServer::Start() {
  listener.Reset(ListenOn("127.0.0.1", 64));
  if (!listener.IsValid()) return false;
  thread.Reset(CreateThread(NULL, 0, &BenchServer::Run, this, 0, NULL));
  return thread.IsValid();
}

void BenchServer::Stop() {
  stopping = true;
  if (thread.IsValid()) {
    // The loop looks at the flag at least every kPollMs, and a connection takes at most
    // kPeerSilenceMs; past twice that the thread is stuck, and the process ends it at exit.
    WaitForSingleObject(thread.Get(), 2 * (kPollMs + kPeerSilenceMs));
    thread.Reset();
  }
  listener.Reset();
}

DWORD WINAPI BenchServer::Run(void* self) {
  static_cast<BenchServer*>(self)->Serve();
  return 0;
}

void BenchServer::Serve() {
  while (!stopping) {
    if (!IsReadable(listener.Get(), kPollMs)) continue;
    UniqueSocket connection(accept(listener.Get(), NULL, NULL));
    if (connection.IsValid()) Answer(connection.Get());
  }
}

void BenchServer::Answer(SOCKET connection) {
  // Accepted sockets inherit nothing from the listener that matters here; they block, and the
  // time limit keeps a silent peer from holding the thread.
  DWORD silence = kPeerSilenceMs;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&silence), sizeof silence);
  std::string request;
  char buffer[512];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (request.size() > kMaxRequestBytes) return;
    int received = recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) return;
    request.append(buffer, static_cast<std::size_t>(received));
  }
  if (send(connection, kReply, static_cast<int>(sizeof kReply - 1), 0) == static_cast<int>(sizeof kReply - 1)) {
    ++answered;
    if (!apart.empty() && request.compare(0, apart.size(), apart) == 0) ++answeredApart;
  }
}
