#pragma once
// The networks whose clients the station serves.

#include <boost/asio/ip/address.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

struct Network {
  std::array<unsigned char, 16> bytes{};  // IPv4 as IPv4-mapped IPv6, so one comparison serves both
  int prefixLength = 0;                   // of the 128 bits
};

// "10.0.0.0/8", "fd00::/8", or one address ("192.0.2.7", "::1"). nullopt when not such a text or
// when host bits are set past the prefix (a typo that would allow something else than meant).
std::optional<Network> ParseNetwork(std::string_view text);

// Loopback, the private IPv4 ranges, link-local (IPv4 and IPv6) and IPv6 unique-local.
std::vector<Network> DefaultNetworks();

bool Contains(const Network& network, const boost::asio::ip::address& address);
// An IPv4 client seen on an IPv6 listener (::ffff:192.0.2.1) as the IPv4 address it is, so
// that it is counted and logged as one address whichever listener it came by.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

bool AnyContains(const std::vector<Network>& networks, const boost::asio::ip::address& address);

}  // namespace station
