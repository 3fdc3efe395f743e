// The report address as typed and any two doubles, to the request's bytes: the address splits at
// its first "/" with nothing lost, and the request is always one "GET <target> HTTP/1.0" line and
// an empty line, its target printable with no blank, the path recoverable byte for byte and the
// query carrying both values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "outputs/http_request.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool StandsRaw(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F;
}

}  // namespace

// Input: the temperature and the humidity (8 bytes each), then the address's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  double temperature = input.TakeDouble();
  double humidity = input.TakeDouble();
  std::string address = input.TakeRest();

  ReportAddress split = SplitReportAddress(address);
  Require(split.host.find('/') == std::string::npos, "the host holds no slash", split.host);
  Require(!split.path.empty() && split.path[0] == '/', "the path starts with a slash", split.path);
  if (address.find('/') == std::string::npos) {
    Require(split.host == address && split.path == "/", "an address without a slash is all host", address);
  } else {
    Require(split.host + split.path == address, "the split loses and adds nothing", address);
  }

  std::string request = BuildReportRequest(split.path, Reading{temperature, humidity});
  const std::string kStart = "GET ";
  const std::string kEnd = " HTTP/1.0\r\n\r\n";
  Require(request.size() > kStart.size() + kEnd.size() && request.compare(0, kStart.size(), kStart) == 0 &&
              request.compare(request.size() - kEnd.size(), kEnd.size(), kEnd) == 0,
          "the request is GET, a target, HTTP/1.0 and CR LF CR LF", request);
  std::string target = request.substr(kStart.size(), request.size() - kStart.size() - kEnd.size());
  for (unsigned char byte : target) {
    Require(StandsRaw(byte), "the target holds no control byte, blank or byte from 0x80 up", request);
  }

  // The path, read back: each byte stands as itself where it may, as "%" and its two upper-case
  // hex digits where it may not.
  std::size_t at = 0;
  for (unsigned char byte : split.path) {
    if (StandsRaw(byte)) {
      Require(at < target.size() && static_cast<unsigned char>(target[at]) == byte, "a printable byte stands as it is",
              request);
      at += 1;
    } else {
      std::string escape = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
      Require(target.compare(at, 3, escape) == 0, "a byte that cannot stand raw is encoded", request);
      at += 3;
    }
  }

  std::string query = target.substr(at);
  const std::string kTemp = "?temp=";
  const std::string kHumid = "&humid=";
  std::size_t humidAt = query.find(kHumid);
  Require(query.compare(0, kTemp.size(), kTemp) == 0 && humidAt != std::string::npos,
          "the query follows the path and names both values", request);
  Require(IsFixedSixDecimalsOf(query.substr(kTemp.size(), humidAt - kTemp.size()), temperature),
          "the query carries the temperature", request);
  Require(IsFixedSixDecimalsOf(query.substr(humidAt + kHumid.size()), humidity), "the query carries the humidity",
          request);
  return 0;
}
