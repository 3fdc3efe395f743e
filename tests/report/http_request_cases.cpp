// The report's bytes, without a network: the split of the address, the query and the request.
// No <windows.h> here, so that these cases also run in the host build; the Windows test program
// runs them under German regional settings, whose decimal separator is a comma.

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>

#include "outputs/http_request.h"

namespace {

// "%lf" of DBL_MAX, every digit of it.
const std::string kMaxDoubleText =
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045895"
    "35143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423045832"
    "36903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000";

// One row carries an address through both steps: the split into `host` and `path`, then the
// request built from that path. `path` is the raw text after the split; percent-encoding shows
// only in `request`.
struct AddressCase {
  const char* what;
  std::string address;
  double temperature;
  double humidity;
  std::string host;
  std::string path;
  std::string request;
};

const AddressCase kAddressCases[] = {
    {"worked example by name", "reporthost/cgi-bin/store.cgi", 23.5, 41.25, "reporthost", "/cgi-bin/store.cgi",
     "GET /cgi-bin/store.cgi?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"worked example dotted", "192.0.2.10", -3.75, 88.0, "192.0.2.10", "/",
     "GET /?temp=-3.750000&humid=88.000000 HTTP/1.0\r\n\r\n"},
    {"no slash", "reporthost", 23.5, 41.25, "reporthost", "/", "GET /?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"trailing slash", "reporthost/", 23.5, 41.25, "reporthost", "/",
     "GET /?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"two slashes", "reporthost/a/b", 23.5, 41.25, "reporthost", "/a/b",
     "GET /a/b?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"scheme typed in", "http://reporthost/x", 23.5, 41.25, "http:", "//reporthost/x",
     "GET //reporthost/x?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"port typed in", "reporthost:8080/x", 23.5, 41.25, "reporthost:8080", "/x",
     "GET /x?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"leading slash", "/x", 23.5, 41.25, "", "/x", "GET /x?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"slash alone", "/", 23.5, 41.25, "", "/", "GET /?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"query in the path", "reporthost/put?id=3", 23.5, 41.25, "reporthost", "/put?id=3",
     "GET /put?id=3?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"blank in the path", "reporthost/my file", 23.5, 41.25, "reporthost", "/my file",
     "GET /my%20file?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
    {"bytes from 0x80 up", "reporthost/caf\xC3\xA9/\xFF", 23.5, 41.25, "reporthost", "/caf\xC3\xA9/\xFF",
     "GET /caf%C3%A9/%FF?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
};

TEST(ReportRequest, WorkedExamplesHaveTheirLengths) {
  EXPECT_EQ(66u, BuildReportRequest("/cgi-bin/store.cgi", Reading{23.5, 41.25}).size());
  EXPECT_EQ(49u, BuildReportRequest("/", Reading{-3.75, 88.0}).size());
}

TEST(ReportRequest, AddressFormsGiveHostPathAndRequest) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.what);
    ReportAddress split = SplitReportAddress(c.address);
    EXPECT_EQ(c.host, split.host);
    EXPECT_EQ(c.path, split.path);
    EXPECT_EQ(c.request, BuildReportRequest(split.path, Reading{c.temperature, c.humidity}));
  }
}

// `path` is a std::string rather than a plain pointer because one row holds a zero byte, which
// would end a C string early.
struct PathCase {
  const char* what;
  std::string path;
  std::string encoded;
};

// Control characters, blanks, 0x7F and bytes from 0x80 up become a percent sign and two upper-case
// hex digits. A percent sign already there is kept, so "%25" does not grow into "%2525". The
// zero-byte row gives its length of 4, without which the string would stop after "/a".
const PathCase kPathCases[] = {
    {"tab", "/a\tb", "/a%09b"},
    {"line breaks cannot start a header line", "/x\r\nHost: other", "/x%0D%0AHost:%20other"},
    {"zero byte", std::string("/a\0b", 4), "/a%00b"},
    {"last control character, delete, high bytes", "/\x1F\x7F\x80\xFF", "/%1F%7F%80%FF"},
    {"an encoded path is not encoded again", "/50%25/a%20b", "/50%25/a%20b"},
    {"query and fragment marks stay", "/p?x=1&y=2#top", "/p?x=1&y=2#top"},
};

TEST(ReportRequest, PathBytesThatCannotStandRawAreEncoded) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.encoded, EncodeRequestPath(c.path));
  }
}

TEST(ReportRequest, EveryPrintableByteStandsAsItIs) {
  std::string printable = "/";
  // 0x21 to 0x7E are the 94 visible ASCII characters, among them '%', '?' and '#'; the blank below
  // and the delete character above are the nearest bytes that get encoded.
  for (int byte = 0x21; byte <= 0x7E; ++byte) printable += static_cast<char>(byte);
  EXPECT_EQ(printable, EncodeRequestPath(printable));
}

struct QueryCase {
  const char* what;
  double temperature;
  double humidity;
  std::string query;
};

// This table must stay below kMaxDoubleText: both are built at run time in the order of their
// definitions, and two rows' strings are joined from that text. Rounding can carry into the whole
// digits, as 99.9999996 gives 100.000000, and a tiny negative value keeps its sign as -0.000000.
const QueryCase kQueryCases[] = {
    {"six decimals always", 23.5, 41.0, "?temp=23.500000&humid=41.000000"},
    {"negative and zero", -3.75, 0.0, "?temp=-3.750000&humid=0.000000"},
    {"rounded to six decimals", -0.0000004, 99.9999996, "?temp=-0.000000&humid=100.000000"},
    {"largest finite values", -DBL_MAX, DBL_MAX, "?temp=-" + kMaxDoubleText + "&humid=" + kMaxDoubleText},
    {"infinities", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
     "?temp=inf&humid=-inf"},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), 1.0, "?temp=nan&humid=1.000000"},
};

TEST(ReportRequest, QueryCarriesBothValuesInFixedForm) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.query, FormatReportQuery(Reading{c.temperature, c.humidity}));
  }
  // The longest query of all: both numbers at their widest, 6 + 317 + 7 + 317 bytes.
  EXPECT_EQ(647u, FormatReportQuery(Reading{-DBL_MAX, -DBL_MAX}).size());
}

}  // namespace
