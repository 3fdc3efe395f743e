#include "outputs/http_request.h"

#include <cstdio>

namespace {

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

std::string FormatReportQuery(const Reading& reading) {
  return NamedValuesText(reading, "?", "&");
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

std::string BuildReportRequest(const std::string& path, const Reading& reading) {
  return "GET " + EncodeRequestPath(path) + FormatReportQuery(reading) + " HTTP/1.0\r\n\r\n";
}
