/*
 * Listens on the loopback address and records what each client sends, so that a test can compare
 * the reports afterwards. The constructor opens the listener and starts one thread, which accepts,
 * reads, records and answers one connection at a time. That thread and the test share the request
 * list and the connection count under `guard`.
 */
#include "tests/e2e/report_server.h"

#include "tests/support/wait.h"

namespace {

const DWORD kReadTimeoutMs = 5000;

// Waits at most `timeoutMs` for the socket to become readable.
bool Readable(SOCKET socket, DWORD timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Seconds and microseconds: 250 ms becomes 0 and 250000.
  timeval wait = {static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  // A timeout (0) and an error both count as not readable.
  return select(0, &set, NULL, NULL, &wait) == 1;
}

}  // namespace

ReportServer::ReportServer() : listener(INVALID_SOCKET), stopping(false), connections(0) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error = "WSAStartup failed";
    return;
  }
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    error = "no socket";
    return;
  }
  BOOL reuse = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(socket, 8) != 0) {
    error = "cannot listen on 127.0.0.1:80 (error " + std::to_string(WSAGetLastError()) + ")";
    closesocket(socket);
    return;
  }
  // Stored before the thread starts, because Serve uses it at once.
  listener = socket;
  server = std::thread([this] { Serve(); });
}

ReportServer::~ReportServer() {
  // The thread must see the flag and be joined before the socket it waits on is closed.
  stopping = true;
  if (server.joinable()) server.join();
  if (listener != INVALID_SOCKET) closesocket(listener);
  WSACleanup();
}

std::size_t ReportServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(guard);
  return connections;
}

std::vector<ReceivedRequest> ReportServer::Requests() const {
  std::lock_guard<std::mutex> lock(guard);
  return requests;
}

bool ReportServer::WaitForConnections(std::size_t count, DWORD timeoutMs) const {
  return WaitUntil(timeoutMs, [this, count] { return ConnectionCount() >= count; });
}

void ReportServer::Serve() {
  while (!stopping) {
    // Short waits, so that the destructor is never kept waiting for long.
    if (!Readable(listener, 200)) continue;
    SOCKET connection = accept(listener, NULL, NULL);
    if (connection == INVALID_SOCKET) continue;
    Answer(connection);
    closesocket(connection);
  }
}

void ReportServer::Answer(SOCKET connection) {
  ReceivedRequest request;
  GetLocalTime(&request.arrival);
  const DWORD start = GetTickCount();
  char chunk[1024];
  // All bytes so far are searched, since the blank line may be split between two reads. The
  // unsigned tick difference stays right when the counter wraps.
  while (request.bytes.find("\r\n\r\n") == std::string::npos && request.bytes.size() < 65536 &&
         GetTickCount() - start < kReadTimeoutMs) {
    if (!Readable(connection, 250)) continue;
    int got = recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    request.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  {
    // Recorded before the reply is sent, so a client that has its answer is already counted.
    std::lock_guard<std::mutex> lock(guard);
    ++connections;
    if (!request.bytes.empty()) requests.push_back(request);
  }
  static const char kReply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nOK\n";
  send(connection, kReply, sizeof kReply - 1, 0);
  shutdown(connection, SD_SEND);
}
