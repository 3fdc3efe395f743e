#include "server/networks.h"

#include "core/whole_number.h"

namespace station {

namespace {

std::array<unsigned char, 16> Bytes(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

bool PrefixMatches(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // With 12 bits left the first byte is compared whole (0xFF) and the next by its upper four
    // bits (0xF0). A prefix of 0 never enters the loop and matches everything.
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[static_cast<std::size_t>(i)] & mask) != (b[static_cast<std::size_t>(i)] & mask)) return false;
  }
  return true;
}

}  // namespace

std::optional<Network> ParseNetwork(std::string_view text) {
  std::size_t slash = text.find('/');
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return std::nullopt;
  int maxBits = address.is_v4() ? 32 : 128;
  int bits = maxBits;
  if (slash != std::string_view::npos) {
    auto length = ParseWholeNumber<int>(text.substr(slash + 1));
    if (!length) return std::nullopt;
    bits = *length;
    if (bits > maxBits) return std::nullopt;
  }
  Network network;
  network.bytes = Bytes(address);
  network.prefixLength = address.is_v4() ? 96 + bits : bits;
  auto masked = network.bytes;
  for (int i = 0; i < 16; ++i) {
    int keep = network.prefixLength - i * 8;
    unsigned mask = keep >= 8 ? 0xFFu : keep <= 0 ? 0u : (0xFFu << (8 - keep)) & 0xFFu;
    masked[static_cast<std::size_t>(i)] &= static_cast<unsigned char>(mask);
  }
  if (masked != network.bytes) return std::nullopt;
  return network;
}

std::vector<Network> DefaultNetworks() {
  std::vector<Network> networks;
  for (const char* text : {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "::1/128",
                           "fe80::/10", "fc00::/7"}) {
    // Dereferenced unchecked: each literal must parse, with no host bits set.
    networks.push_back(*ParseNetwork(text));
  }
  return networks;
}

bool Contains(const Network& network, const boost::asio::ip::address& address) {
  return PrefixMatches(network.bytes, Bytes(address), network.prefixLength);
}

boost::asio::ip::address Unmapped(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool AnyContains(const std::vector<Network>& networks, const boost::asio::ip::address& address) {
  for (const auto& network : networks) {
    if (Contains(network, address)) return true;
  }
  // An empty list admits nobody.
  return false;
}

}  // namespace station
