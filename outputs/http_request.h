#ifndef DEWLARK_OUTPUTS_HTTP_REQUEST_H
#define DEWLARK_OUTPUTS_HTTP_REQUEST_H

// The bytes of the once-a-minute report. Plain functions over plain values: no platform calls.

#include <string>

#include "common/reading.h"

// The report address as the user typed it, without a scheme, cut at its first "/".
struct ReportAddress {
  std::string host;  // everything before the first "/"; empty when the address starts with one
  std::string path;  // from the first "/" to the end; "/" when the address has none
};

// Only the first "/" splits: a scheme, a port or a query typed into the address is not
// recognised, so "http://a/b" gives the host "http:" and the path "//a/b".
ReportAddress SplitReportAddress(const std::string& address);

// "?temp=...&humid=...": each quantity of the reading as NAME=VALUE in "%lf" form, in the order of
// kReadingQuantities (the temperature first). The C locale is never changed, so the decimal
// separator is "." whatever the user's regional settings.
std::string FormatReportQuery(const Reading& reading);

// The path as it may stand in a request line: control characters, the blank, 0x7F and every
// byte from 0x80 up become "%" and two upper-case hex digits. Every other byte, "%" and "?"
// among them, is left alone, so a path that was already valid goes out unchanged.
std::string EncodeRequestPath(const std::string& path);

// The whole request: "GET ", the encoded path, the query, " HTTP/1.0", CR LF CR LF. No header
// lines follow.
std::string BuildReportRequest(const std::string& path, const Reading& reading);

#endif
