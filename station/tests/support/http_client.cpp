#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdint>
#include <strings.h>

namespace station::test {

namespace http = boost::beast::http;

namespace {

long long MillisLeft(Clock::time_point end) {
  return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

}  // namespace

std::string HttpResult::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

int ConnectTo(const std::string& address, int port, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Connection::Connection(const std::string& address, int port, const std::string& sourceAddress)
    : fd_(ConnectTo(address, port, sourceAddress)) {}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

HttpResult Connection::ReadAnswer(std::chrono::milliseconds deadline, bool toHead) {
  HttpResult result;
  if (fd_ < 0) return result;
  auto end = Clock::now() + deadline;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(toHead);
  boost::beast::error_code ec;
  std::string buffer = std::move(pending_);
  pending_.clear();
  for (;;) {
    // put() takes the header and the body in separate calls: feed it until it wants more.
    while (!buffer.empty() && !parser.is_done()) {
      size_t used = parser.put(boost::asio::buffer(buffer), ec);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return result;
      buffer.erase(0, used);
      if (used == 0) break;
    }
    if (parser.is_done()) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(MillisLeft(end))) <= 0) return result;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      result.closed = true;
      // Beast takes an end of stream before any byte as a whole, empty message with the default
      // status 200: a connection closed without a word is no answer.
      if (!parser.got_some()) return result;
      parser.put_eof(ec);  // an answer that ends with the connection
      if (ec || !parser.is_done()) return result;
      break;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  pending_ = buffer;
  auto& response = parser.get();
  result.answered = true;
  result.status = static_cast<int>(response.result_int());
  result.body = response.body();
  result.contentType = std::string(response[http::field::content_type]);
  for (const auto& field : response) result.headers.emplace_back(field.name_string(), field.value());
  return result;
}

bool Connection::ClosedWithin(std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(MillisLeft(end)));
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
  return false;
}

HttpResult Exchange(const std::string& address, int port, const std::string& bytes, std::chrono::milliseconds deadline,
                    const std::string& sourceAddress) {
  Connection connection(address, port, sourceAddress);
  if (!connection.Send(bytes)) return HttpResult{};
  HttpResult result = connection.ReadAnswer(deadline);
  if (result.answered && !result.closed) result.closed = connection.ClosedWithin(deadline);
  return result;
}

HttpResult Get(int port, const std::string& target, std::chrono::milliseconds deadline,
               const std::string& sourceAddress) {
  return Exchange("127.0.0.1", port, "GET " + target + " HTTP/1.0\r\n\r\n", deadline, sourceAddress);
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace station::test
