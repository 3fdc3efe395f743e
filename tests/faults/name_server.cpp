#include "tests/faults/name_server.h"

#include <cstring>
#include <string>

#include "tests/support/loopback_sockets.h"

namespace {

const long kSliceMs = 50;  // how often the waiting server looks whether it is to stop

}  // namespace

SilentNameServer::SilentNameServer(const char* address, const char* answer)
    : listener(socket(AF_INET, SOCK_DGRAM, 0)),
      answer(inet_addr(answer)),
      answering(false),
      stopping(false),
      dropped(0),
      answered(0) {
  if (listener == INVALID_SOCKET) return;
  sockaddr_in where;
  std::memset(&where, 0, sizeof where);
  where.sin_family = AF_INET;
  where.sin_port = htons(53);
  where.sin_addr.s_addr = inet_addr(address);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || !SetNonBlocking(listener)) {
    closesocket(listener);
    listener = INVALID_SOCKET;
    return;
  }
  server = std::thread([this] { Serve(); });
}

SilentNameServer::~SilentNameServer() {
  stopping = true;
  if (server.joinable()) server.join();
  if (listener != INVALID_SOCKET) closesocket(listener);
}

void SilentNameServer::Serve() {
  const std::size_t kHeaderBytes = 12;
  while (!stopping) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval slice = {0, kSliceMs * 1000};
    if (select(0, &ready, NULL, NULL, &slice) != 1) continue;
    unsigned char query[512];
    sockaddr_in from;
    int fromLength = sizeof from;
    int got = recvfrom(listener, reinterpret_cast<char*>(query), sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                       &fromLength);
    if (got < static_cast<int>(kHeaderBytes)) continue;
    if (!answering) {
      ++dropped;
      continue;
    }
    // The question: a name in labels, ended by an empty one, then its type and class.
    std::size_t end = kHeaderBytes;
    while (end < static_cast<std::size_t>(got) && query[end] != 0) end += query[end] + 1u;
    end += 1 + 4;
    if (end > static_cast<std::size_t>(got)) continue;
    const bool wantsIpv4 = query[end - 4] == 0 && query[end - 3] == 1;
    std::string reply(reinterpret_cast<const char*>(query), end);
    reply[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // a reply, authoritative, recursion as asked
    reply[3] = static_cast<char>(0x80);                      // recursion available, no error
    const char counts[8] = {0, 1, 0, static_cast<char>(wantsIpv4 ? 1 : 0), 0, 0, 0, 0};
    reply.replace(4, 8, counts, 8);
    if (wantsIpv4) {
      // The name by a pointer to the question's, type A, class IN, no time to live, 4 bytes.
      const char record[12] = {static_cast<char>(0xC0), 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
      reply.append(record, sizeof record);
      reply.append(reinterpret_cast<const char*>(&answer), 4);
    }
    sendto(listener, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<const sockaddr*>(&from),
           fromLength);
    ++answered;
  }
}
