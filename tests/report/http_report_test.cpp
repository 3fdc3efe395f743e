// The report's exchange with real peers on loopback, in the private network namespace of this
// run, where /etc/hosts is tests/report/hosts.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/main_dialog_box.h"
#include "tests/support/main_dialog_box_probe.h"
#include "common/unique_handle.h"
#include "outputs/http_report.h"
#include "tests/support/loopback_server.h"
#include "tests/report/winsock_recorder.h"

namespace {

// The program's entry starts the socket library before anything reports; here the test does.
class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  void TearDown() override { WSACleanup(); }
};

::testing::Environment* const kWinsockEnvironment = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// The bounds a report is promised, written here rather than taken from the program's constants,
// so that a bound made longer there fails here: 5 s for each connection attempt, 5 s for the send
// and for each wait for reply bytes, 15 s for everything after the connection is made.
const DWORD kPromisedConnectMs = 5000;
const DWORD kPromisedTransferMs = 5000;
const DWORD kPromisedExchangeMs = 15000;
// Room for the thread switches and Wine's own work on top of the report's bound.
const DWORD kSlackMs = 5000;
const DWORD kRequestWaitMs = 5000;

// The longest a report may take with `attempts` connection attempts.
DWORD BoundFor(std::size_t attempts) {
  return static_cast<DWORD>(attempts * kPromisedConnectMs + kPromisedExchangeMs + kSlackMs);
}

struct ReportCall {
  ReportCall(const std::string& address, double temperature, double humidity)
      : box(GetModuleHandleA(NULL), devices), temperature(temperature), humidity(humidity) {
    MainDialogBoxProbe::SetReportAddress(box, address);
  }
  DeviceList devices;  // the report reads no meter
  MainDialogBox box;
  double temperature;
  double humidity;
};

DWORD WINAPI RunReportCall(void* parameter) {
  ReportCall* call = static_cast<ReportCall*>(parameter);
  WinsockRecorder::Instance().Watch(GetCurrentThreadId());
  SYSTEMTIME timeStamp = {};
  call->box.SendHttpReport(timeStamp, call->temperature, call->humidity);
  return 0;
}

// Sends one report from a thread of its own, watched by the recorder, and waits for it at most
// `deadlineMs`. True when it returned in time.
bool SendReportWithin(const std::string& address, double temperature, double humidity, DWORD deadlineMs) {
  ReportCall* call = new ReportCall(address, temperature, humidity);
  UniqueKernelHandle thread(CreateThread(NULL, 0, &RunReportCall, call, 0, NULL));
  if (!thread.IsValid()) {
    delete call;
    return false;
  }
  bool returned = WaitForSingleObject(thread.Get(), deadlineMs) == WAIT_OBJECT_0;
  thread.Reset();
  // A report that overran still uses its call; it is left to the end of the process.
  if (returned) delete call;
  return returned;
}

class ReportExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WinsockRecorder::Instance().IsInstalled()); }
};

// No host, no socket: an empty address, and one that begins with a slash, whose empty host text
// would otherwise be looked up as this computer's own name.
TEST_F(ReportExchangeTest, EmptyAddressCreatesNoSocketAndSendsNothing) {
  LoopbackServer server("127.0.0.1", LoopbackServer::kAnswer);
  ASSERT_TRUE(server.IsListening());
  for (const char* address : {"", "/cgi-bin/x", "/"}) {
    SCOPED_TRACE(std::string("address \"") + address + "\"");
    ASSERT_TRUE(SendReportWithin(address, 21.5, 40.25, kSlackMs));
    WinsockRecorder& recorder = WinsockRecorder::Instance();
    EXPECT_EQ(0, recorder.SocketsCreated());
    EXPECT_TRUE(recorder.Lookups().empty());
    EXPECT_TRUE(recorder.ConnectAttempts().empty());
  }
  EXPECT_EQ("", server.WaitForFirstRequest(500)) << "the server on this computer was reached";
}

struct WireCase {
  const char* what;
  std::string address;
  double temperature;
  double humidity;
  std::vector<std::string> lookups;
  std::string request;
};

// Failures name the case by its description.
void PrintTo(const WireCase& c, std::ostream* out) {
  *out << c.what;
}

class ReportWireTest : public ReportExchangeTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ReportWireTest, ServerReceivesExactlyTheRequest) {
  const WireCase& c = GetParam();
  LoopbackServer server("127.0.0.1", LoopbackServer::kAnswer);
  ASSERT_TRUE(server.IsListening());
  ASSERT_TRUE(SendReportWithin(c.address, c.temperature, c.humidity, BoundFor(1)));
  EXPECT_EQ(c.request, server.WaitForFirstRequest(kRequestWaitMs));
  EXPECT_EQ(c.lookups, WinsockRecorder::Instance().Lookups());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, WinsockRecorder::Instance().ConnectAttempts());
}

INSTANTIATE_TEST_SUITE_P(
    AddressForms, ReportWireTest,
    ::testing::Values(
        WireCase{"worked example by name",
                 "reporthost/cgi-bin/store.cgi",
                 23.5,
                 41.25,
                 {"reporthost"},
                 "GET /cgi-bin/store.cgi?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
        WireCase{
            "dotted, no slash", "127.0.0.1", -3.75, 88.0, {}, "GET /?temp=-3.750000&humid=88.000000 HTTP/1.0\r\n\r\n"},
        WireCase{"trailing slash",
                 "reporthost/",
                 0.0,
                 100.0,
                 {"reporthost"},
                 "GET /?temp=0.000000&humid=100.000000 HTTP/1.0\r\n\r\n"},
        WireCase{"two slashes",
                 "127.0.0.1/a/b",
                 23.5,
                 41.25,
                 {},
                 "GET /a/b?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
        WireCase{"scheme typed in: the host is the scheme",
                 "http://reporthost/x",
                 23.5,
                 41.25,
                 {"http:"},
                 "GET //reporthost/x?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
        WireCase{"port typed in: still port 80",
                 "reporthost:8080/x",
                 23.5,
                 41.25,
                 {"reporthost:8080"},
                 "GET /x?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
        WireCase{"query in the path",
                 "reporthost/put?id=3",
                 23.5,
                 41.25,
                 {"reporthost"},
                 "GET /put?id=3?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"},
        WireCase{"blank and high byte in the path",
                 "reporthost/my file/caf\xE9",
                 23.5,
                 41.25,
                 {"reporthost"},
                 "GET /my%20file/caf%E9?temp=23.500000&humid=41.250000 HTTP/1.0\r\n\r\n"}));

TEST_F(ReportExchangeTest, RequestLongerThanTheSocketBuffersArrivesWhole) {
  // The server reads late, so one send cannot hand over the whole request.
  LoopbackServer server("127.0.0.1", LoopbackServer::kLateRead);
  ASSERT_TRUE(server.IsListening());
  const std::string path = "/" + std::string(8 * 1024 * 1024, 'p');
  ASSERT_TRUE(SendReportWithin("127.0.0.1" + path, 21.5, 40.25, BoundFor(1)));
  std::string received = server.WaitForFirstRequest(kRequestWaitMs);
  EXPECT_EQ(path.size() + 48, received.size());
  EXPECT_TRUE(received == "GET " + path + "?temp=21.500000&humid=40.250000 HTTP/1.0\r\n\r\n");
}

struct PeerCase {
  const char* what;
  LoopbackServer::Behaviour behaviour;
  DWORD deadlineMs;
};

std::string PeerName(const ::testing::TestParamInfo<PeerCase>& info) {
  switch (info.param.behaviour) {
    case LoopbackServer::kSilent:
      return "Silent";
    case LoopbackServer::kDrip:
      return "Drip";
    case LoopbackServer::kFlood:
      return "Flood";
    default:
      return "Other" + std::to_string(info.index);
  }
}

// Failures name the case by its description.
void PrintTo(const PeerCase& c, std::ostream* out) {
  *out << c.what;
}

class ReportPeerTest : public ReportExchangeTest, public ::testing::WithParamInterface<PeerCase> {};

// Each of these would hold a report without a bound for as long as the peer likes.
TEST_P(ReportPeerTest, ReturnsWithinItsBoundAndCloses) {
  LoopbackServer server("127.0.0.1", GetParam().behaviour);
  ASSERT_TRUE(server.IsListening());
  ASSERT_TRUE(SendReportWithin("127.0.0.1/bound", 21.5, 40.25, GetParam().deadlineMs));
  EXPECT_EQ("GET /bound?temp=21.500000&humid=40.250000 HTTP/1.0\r\n\r\n", server.WaitForFirstRequest(kRequestWaitMs));
  EXPECT_NE(LoopbackServer::kStillOpen, server.WaitForFirstEnd(kRequestWaitMs)) << "the connection was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ReportPeerTest,
    // Silence ends the reading after one receive's bound, well before the
    // exchange's; a drip or a flood only at the exchange's end.
    ::testing::Values(PeerCase{"never answers", LoopbackServer::kSilent, kPromisedTransferMs + kSlackMs},
                      PeerCase{"drips a byte a second", LoopbackServer::kDrip, kPromisedExchangeMs + kSlackMs},
                      PeerCase{"sends without end", LoopbackServer::kFlood, kPromisedExchangeMs + kSlackMs}),
    PeerName);

TEST_F(ReportExchangeTest, ReplyIsReadOnlyUpToItsLimit) {
  // The peer sends more than the limit and then falls silent. The report's receive calls take
  // exactly the limit, however long they take under load; then it closes with the rest unread.
  LoopbackServer server("127.0.0.1", LoopbackServer::kBurst, kMaxReplyBytes + 64 * 1024);
  ASSERT_TRUE(server.IsListening());
  ASSERT_TRUE(SendReportWithin("127.0.0.1/limit", 21.5, 40.25, BoundFor(1)));
  EXPECT_EQ("GET /limit?temp=21.500000&humid=40.250000 HTTP/1.0\r\n\r\n", server.WaitForFirstRequest(kRequestWaitMs));
  EXPECT_EQ(kMaxReplyBytes, WinsockRecorder::Instance().BytesReceived()) << "the report did not stop at its limit";
  EXPECT_NE(LoopbackServer::kStillOpen, server.WaitForFirstEnd(kRequestWaitMs)) << "the connection was left open";
}

struct AttemptCase {
  const char* what;
  std::string address;
  std::vector<std::string> lookups;
  std::vector<std::string> attempts;
  const char* receiver;  // the server that gets the request, or null
};

// Failures name the case by its description.
void PrintTo(const AttemptCase& c, std::ostream* out) {
  *out << c.what;
}

class ReportAttemptTest : public ReportExchangeTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(ReportAttemptTest, AddressesAreTriedInOrderUntilOneAccepts) {
  const AttemptCase& c = GetParam();
  LoopbackServer first("127.0.0.1", LoopbackServer::kAnswer);
  LoopbackServer fourth("127.0.0.4", LoopbackServer::kAnswer);
  StalledListener stalled("127.0.0.3");
  StalledListener sixth("127.0.0.6");
  StalledListener seventh("127.0.0.7");
  ASSERT_TRUE(first.IsListening());
  ASSERT_TRUE(fourth.IsListening());
  ASSERT_TRUE(stalled.IsStalled());
  ASSERT_TRUE(sixth.IsStalled());
  ASSERT_TRUE(seventh.IsStalled());

  ASSERT_TRUE(SendReportWithin(c.address, 21.5, 40.25, BoundFor(c.attempts.size())));
  WinsockRecorder& recorder = WinsockRecorder::Instance();
  EXPECT_EQ(c.lookups, recorder.Lookups());
  EXPECT_EQ(c.attempts, recorder.ConnectAttempts());
  if (c.receiver != NULL) {
    LoopbackServer& receiver = std::string(c.receiver) == "127.0.0.1" ? first : fourth;
    EXPECT_EQ("GET /x?temp=21.500000&humid=40.250000 HTTP/1.0\r\n\r\n", receiver.WaitForFirstRequest(kRequestWaitMs));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, ReportAttemptTest,
    ::testing::Values(
        AttemptCase{"dotted and accepted", "127.0.0.4/x", {}, {"127.0.0.4"}, "127.0.0.4"},
        AttemptCase{"dotted and refused: not looked up, not tried again", "127.0.0.2/x", {}, {"127.0.0.2"}, NULL},
        AttemptCase{"dotted and never completed: given up", "127.0.0.3/x", {}, {"127.0.0.3"}, NULL},
        AttemptCase{"name: refused, then accepted; the third is not tried",
                    "multihost/x",
                    {"multihost"},
                    {"127.0.0.2", "127.0.0.1"},
                    "127.0.0.1"},
        AttemptCase{"name: never completed, then accepted",
                    "stallhost/x",
                    {"stallhost"},
                    {"127.0.0.3", "127.0.0.1"},
                    "127.0.0.1"},
        AttemptCase{"name: every address refused", "deadhost/x", {"deadhost"}, {"127.0.0.2", "127.0.0.5"}, NULL},
        // Two attempts use up the connection phase: the third silent address, and the one that
        // would accept after it, are not tried.
        AttemptCase{"name: silent addresses until the connection phase ends",
                    "slowhost/x",
                    {"slowhost"},
                    {"127.0.0.3", "127.0.0.6"},
                    NULL},
        AttemptCase{"all-ones address goes to the resolver",
                    "255.255.255.255/x",
                    {"255.255.255.255"},
                    {"255.255.255.255"},
                    NULL}));

}  // namespace
