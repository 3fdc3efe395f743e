#include "outputs/http_request.h"

#include <cstdio>

namespace {

// One "%lf" takes at most 317 characters (the sign, 309 integer digits, the point and six
// decimals), so the whole query of any two finite values takes at most 647.
const std::size_t kQueryBufferSize = 1024;

const char kHexDigits[] = "0123456789ABCDEF";

bool MustBeEncoded(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F;
}

}  // namespace

ReportAddress SplitReportAddress(const std::string& address) {
  ReportAddress split;
  std::string::size_type slash = address.find('/');
  if (slash == std::string::npos) {
    split.host = address;
    split.path = "/";
  } else {
    split.host = address.substr(0, slash);
    split.path = address.substr(slash);
  }
  return split;
}

std::string FormatReportQuery(double temperature, double humidity) {
  char query[kQueryBufferSize];
  int length = std::snprintf(query, sizeof query, "?temp=%lf&humid=%lf", temperature, humidity);
  if (length < 0) return std::string();
  // Cannot be cut for numbers, but the bound keeps a surprise from reaching past the buffer.
  if (static_cast<std::size_t>(length) >= sizeof query) length = static_cast<int>(sizeof query - 1);
  return std::string(query, static_cast<std::size_t>(length));
}

std::string EncodeRequestPath(const std::string& path) {
  std::string encoded;
  encoded.reserve(path.size());
  for (std::string::size_type i = 0; i < path.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(path[i]);
    if (MustBeEncoded(byte)) {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    } else {
      encoded += path[i];
    }
  }
  return encoded;
}

std::string BuildReportRequest(const std::string& path, double temperature, double humidity) {
  return "GET " + EncodeRequestPath(path) + FormatReportQuery(temperature, humidity) + " HTTP/1.0\r\n\r\n";
}
