// The report's server misbehaves for one minute in every way a peer can: it never answers,
// drips, floods, resets, refuses, closes at once, sends a megabyte of headers, its name leads
// first to an address that never answers, or the name server that should find it is silent. One
// program per fault, all at once, each with its own server on a loopback address of the private
// network namespace (/etc/hosts is the file beside this one; other names go to a name server of
// the test's, through a resolver configuration mounted in the private mount namespace). Through it
// all the window keeps answering within the report's bound, the log loses nothing, and the next
// minute's report goes out.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/socket_library.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/time_stamps.h"
#include "tests/support/wait.h"
#include "tests/faults/name_server.h"
#include "tests/faults/fault_support.h"
#include "tests/support/loopback_server.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kMeterLines[] = "id = PEER-METER\nvalues = 21.5,40.25\n";
const char kValues[] = "21.500000,40.250000";
const char kStalledAddress[] = "127.0.0.3";

struct PeerCase {
  const char* fault;    // as the table names it
  const char* slug;     // the report's path
  const char* address;  // where its peer listens
  const char* host;     // what the report address names
  LoopbackServer::Behaviour behaviour;
  int connectionAttempts;
  bool silentNameServer;  // its name is looked up at a name server that is silent the first minute
  const char* lostInFirstMinute;
  // Cases whose peer must never be reached, in either minute: how long the window may be held.
  bool neverReached = false;
  DWORD windowBoundMs = 0;
};

const PeerCase kCases[] = {
    {"Report peer accepts and never answers", "silent", "127.0.0.11", "127.0.0.11", LoopbackServer::kSilent, 1, false,
     "only the reply, which the program does not use"},
    {"Report peer drips one byte a second", "drip", "127.0.0.12", "127.0.0.12", LoopbackServer::kDrip, 1, false,
     "only the reply, which the program does not use"},
    {"Report peer sends without end", "flood", "127.0.0.13", "127.0.0.13", LoopbackServer::kFlood, 1, false,
     "only the reply, which the program does not use"},
    {"Report peer resets the connection", "reset", "127.0.0.14", "127.0.0.14", LoopbackServer::kReset, 1, false,
     "only the reply, which the program does not use"},
    {"Report peer refuses the connection", "refused", "127.0.0.15", "127.0.0.15", LoopbackServer::kRefuse, 1, false,
     "the first minute's report (nothing listened)"},
    {"Report peer closes at once", "closed", "127.0.0.16", "127.0.0.16", LoopbackServer::kCloseAtOnce, 1, false,
     "the first minute's report (the peer read nothing)"},
    {"Report peer sends a megabyte of headers", "headers", "127.0.0.17", "127.0.0.17", LoopbackServer::kHugeHeaders, 1,
     false, "only the reply, which the program does not use"},
    {"Report name resolves first to an address that never answers, then to one that works", "stalled", "127.0.0.18",
     "stallhost", LoopbackServer::kAnswer, 2, false, "nothing"},
    {"Report name's name server never answers for a minute, then answers", "lookup", "127.0.0.19", "nowhere.example",
     LoopbackServer::kAnswer, 1, true, "the first minute's report (its name could not be looked up)"},
    // The address names no host: looked up, the empty name would lead to this computer, whose
    // name this namespace's /etc/hosts gives as 127.0.0.1, where a peer listens.
    {"Report address begins with a slash (\"/fault/slash\"): no host", "slash", "127.0.0.1", "",
     LoopbackServer::kAnswer, 0, false, "both minutes' reports (there is no host to send them to)", true,
     kQuickTickBoundMs},
    {"Report name resolves to ten addresses that never answer, then to one that works", "ten", "127.0.0.31", "tenhost",
     LoopbackServer::kAnswer, 2, false, "both minutes' reports (no address answered within the connection phase)", true,
     12000},
};

const int kTenHostFirstAddress = 21;
const int kTenHostStalled = 10;

// The name server's address, in the resolver's configuration of this namespace, and how long
// the resolver waits for it: the program sets no bound of its own on a lookup. (Wine sends a
// datagram of a socket bound to another loopback address from 127.0.0.1, which the resolver
// would not take as the server's answer.)
const char kNameServer[] = "127.0.0.1";
const char kResolverConfiguration[] = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
const DWORD kResolverWaitMs = 2 * 5000;

// The longest the program may be held up by one report of this case.
DWORD BoundFor(const PeerCase& c) {
  return ReportBoundMs(c.connectionAttempts) + (c.silentNameServer ? kResolverWaitMs : 0);
}

std::string ExpectedRequest(const PeerCase& c) {
  return std::string("GET /fault/") + c.slug + "?temp=21.500000&humid=40.250000 HTTP/1.0\r\n\r\n";
}

std::string EndText(const LoopbackServer::Connection& connection) {
  switch (connection.end) {
    case LoopbackServer::kProgramClosed:
      return "closed the connection after " + Seconds(connection.programLeftAfterMs);
    case LoopbackServer::kProgramReset:
      return "dropped the connection after " + Seconds(connection.programLeftAfterMs);
    case LoopbackServer::kServerEnded:
      return "was cut off by the peer";
    case LoopbackServer::kStillOpen:
      break;
  }
  return "kept the connection open";
}

struct PeerRun {
  explicit PeerRun(const PeerCase& c) : fault(c), peer(c.address, c.behaviour), subject(kMeterLines) {}
  const PeerCase& fault;
  LoopbackServer peer;
  FaultSubject subject;
  std::string LogPath() const { return subject.Files().File("log.csv"); }
};

// What the peer of each fault must have seen of the first minute's exchange.
testing::AssertionResult FirstExchangeAsExpected(const PeerCase& c, const LoopbackServer::Connection& first) {
  const DWORD bound = BoundFor(c) + kSlackMs;
  if (c.behaviour != LoopbackServer::kCloseAtOnce && first.request != ExpectedRequest(c)) {
    return testing::AssertionFailure() << "the request was \"" << first.request << "\"";
  }
  switch (c.behaviour) {
    case LoopbackServer::kSilent:
      // Given up after a silence of 5 s, not before.
      if (first.end != LoopbackServer::kProgramClosed || first.programLeftAfterMs < 4000 ||
          first.programLeftAfterMs > bound)
        return testing::AssertionFailure() << "the program " << EndText(first);
      break;
    case LoopbackServer::kDrip:
    case LoopbackServer::kFlood:
      if (first.end == LoopbackServer::kStillOpen || first.end == LoopbackServer::kServerEnded ||
          first.programLeftAfterMs > bound)
        return testing::AssertionFailure() << "the program " << EndText(first);
      if (c.behaviour == LoopbackServer::kFlood && first.bytesSent < 1024 * 1024)
        return testing::AssertionFailure() << "the program stopped reading after " << first.bytesSent << " bytes";
      break;
    case LoopbackServer::kHugeHeaders:
      // Read up to a megabyte, then left at once, without waiting for the silence after it.
      if (first.end == LoopbackServer::kStillOpen || first.end == LoopbackServer::kServerEnded ||
          first.programLeftAfterMs >= 4500)
        return testing::AssertionFailure() << "the program " << EndText(first);
      break;
    default:
      break;
  }
  return testing::AssertionSuccess();
}

TEST(ReportPeerFaultTest, EveryMisbehavingPeerLeavesTheWindowAnsweringAndTheNextReportGoesOut) {
  SocketLibrary sockets;
  ASSERT_TRUE(sockets.IsStarted());
  StalledListener stalled(kStalledAddress);
  ASSERT_TRUE(stalled.IsStalled()) << "the listener on " << kStalledAddress << " does not stall";
  // Names that are not in /etc/hosts go to this name server.
  SilentNameServer nameServer(kNameServer, "127.0.0.19");
  ASSERT_TRUE(nameServer.IsListening());
  ASSERT_TRUE(InPrivateNamespace());
  TempFolder scratch;
  const std::string configuration = scratch.File("resolv.conf");
  ASSERT_TRUE(WriteWholeFile(configuration, kResolverConfiguration));
  UnixMount resolver("/etc/resolv.conf", scratch);
  ASSERT_TRUE(resolver.Make("mount --bind '" + UnixPathOf(configuration) + "' /etc/resolv.conf"));
  // This computer's own name leads to 127.0.0.1 here, as it leads to the computer on Windows.
  char ownName[256] = "";
  ASSERT_EQ(0, gethostname(ownName, sizeof ownName));
  const std::string hosts = scratch.File("hosts");
  ASSERT_TRUE(WriteWholeFile(hosts, ReadWholeFile("Z:\\etc\\hosts") + "127.0.0.1 " + ownName + "\n"));
  UnixMount hostsMount("/etc/hosts", scratch);
  ASSERT_TRUE(hostsMount.Make("mount --bind '" + UnixPathOf(hosts) + "' /etc/hosts"));
  std::vector<std::unique_ptr<StalledListener>> tenStalled;
  for (int i = 0; i < kTenHostStalled; ++i) {
    const std::string address = "127.0.0." + std::to_string(kTenHostFirstAddress + i);
    tenStalled.emplace_back(new StalledListener(address.c_str()));
    ASSERT_TRUE(tenStalled.back()->IsStalled()) << "the listener on " << address << " does not stall";
  }

  std::vector<std::unique_ptr<PeerRun>> runs;
  for (const PeerCase& c : kCases) runs.emplace_back(new PeerRun(c));
  for (auto& run : runs) {
    ASSERT_TRUE(run->fault.behaviour == LoopbackServer::kRefuse || run->peer.IsListening()) << run->fault.address;
  }

  // Every program must have read its settings before the first boundary.
  ASSERT_TRUE(WaitForRoomInMinute(40));
  for (auto& run : runs) {
    ASSERT_TRUE(run->subject.Start(run->LogPath(), std::string(run->fault.host) + "/fault/" + run->fault.slug))
        << run->fault.fault;
  }
  const LocalTicks first = NextBoundary(LocalNow());
  ASSERT_LT(LocalNow() + kTicksPerSecond, first) << "the programs took until the boundary to start";
  const LocalTicks second = first + 60 * kTicksPerSecond;

  // The first minute: each fault once. Its tick is over when the log has its record and the
  // window answers again; only then does the refusing peer begin to listen.
  ASSERT_TRUE(WaitForLocalTime(first, kMinuteWaitMs));
  for (auto& run : runs) {
    const std::string path = run->LogPath();
    EXPECT_TRUE(WaitUntil(15000, [&] { return ReadWholeFile(path).find("\r\n") != std::string::npos; }))
        << run->fault.fault << ": no record for the first minute";
  }
  for (auto& run : runs) EXPECT_TRUE(run->subject.Answers(BoundFor(run->fault) + kSlackMs)) << run->fault.fault;
  const unsigned droppedLookups = nameServer.DroppedCount();
  nameServer.StartAnswering();
  for (auto& run : runs) {
    if (run->fault.behaviour == LoopbackServer::kRefuse) EXPECT_TRUE(run->peer.StartListening());
  }

  // The second minute: every peer answers properly.
  ASSERT_TRUE(WaitForLocalTime(second, kMinuteWaitMs));
  for (auto& run : runs) {
    const std::size_t expected = run->fault.behaviour == LoopbackServer::kRefuse || run->fault.silentNameServer ? 1 : 2;
    if (!run->fault.neverReached) {
      EXPECT_TRUE(run->peer.WaitForConnections(expected, ReportBoundMs(2) + kSlackMs)) << run->fault.fault;
    }
    EXPECT_TRUE(run->subject.Answers(ReportBoundMs(2) + kSlackMs)) << run->fault.fault;
  }

  for (auto& run : runs) {
    const PeerCase& c = run->fault;
    FaultRow row("Report", c.fault);
    const std::vector<LoopbackServer::Connection> connections = run->peer.Connections();
    if (c.neverReached) {
      row.Check(connections.empty(), std::to_string(connections.size()) + " connections reached " + c.address);
      row.Check(run->subject.Watch().AnsweredThroughout(60, c.windowBoundMs));
      row.Check(HasRecordsFor(ReadWholeFile(run->LogPath()), {first, second}, kValues));
      row.Check(run->subject.ExitsCleanly());
      const std::string answered = "the window always answered within " +
                                   Seconds(run->subject.Watch().LongestWaitMs()) + " (bound " +
                                   Seconds(c.windowBoundMs) + ")";
      if (c.connectionAttempts == 0) {
        row.Did(
            "made no connection and looked nothing up: the peer on this computer's port 80 saw nothing over "
            "two boundaries; " +
            answered);
      } else {
        row.Did("gave up the silent addresses once the connection phase's 10 s were over, each minute, so that " +
                std::string(c.address) + " (the eleventh) was never tried; " + answered);
      }
      row.Kept("both minutes' log records");
      row.Lost(c.lostInFirstMinute);
      continue;
    }
    const std::size_t faultyCount = c.behaviour == LoopbackServer::kRefuse || c.silentNameServer ? 0 : 1;
    if (!row.Check(connections.size() == faultyCount + 1, std::to_string(connections.size()) + " connections, " +
                                                              std::to_string(faultyCount + 1) + " expected")) {
      continue;
    }
    const LoopbackServer::Connection& next = connections.back();
    row.Check(next.request == ExpectedRequest(c), "the next minute's request was \"" + next.request + "\"");
    row.Check(next.end == LoopbackServer::kProgramClosed,
              "the next minute's exchange did not end with the program's close");
    const DWORD bound = BoundFor(c) + kSlackMs;
    row.Check(run->subject.Watch().AnsweredThroughout(60, bound));
    row.Check(HasRecordsFor(ReadWholeFile(run->LogPath()), {first, second}, kValues));
    row.Check(run->subject.ExitsCleanly());

    std::string did;
    if (faultyCount == 1) {
      const LoopbackServer::Connection& faulty = connections.front();
      row.Check(FirstExchangeAsExpected(c, faulty));
      did = "it " + EndText(faulty);
      if (c.behaviour == LoopbackServer::kFlood || c.behaviour == LoopbackServer::kHugeHeaders) {
        did += " (the peer got " + std::to_string(faulty.bytesSent / 1024) + " KiB out)";
      }
    } else if (c.silentNameServer) {
      row.Check(droppedLookups > 0, "the name was never asked for");
      row.Check(nameServer.AnsweredCount() > 0, "the name was not asked for again in the next minute");
      did = "its name could not be looked up (" + std::to_string(droppedLookups) +
            " queries unanswered): the lookup, which the program does not bound, lasted as long as the resolver "
            "waits (" +
            Seconds(kResolverWaitMs) + ")";
    } else {
      did = "its connection was refused";
    }
    if (c.connectionAttempts > 1) {
      // The first address is given up after its 5 s; the request then goes to the second.
      DWORD longestMs = 0;
      const LocalTicks boundaries[] = {first, second};
      for (std::size_t i = 0; i < connections.size() && i < 2; ++i) {
        const LocalTicks after = TicksOf(connections[i].acceptedLocal) - boundaries[i];
        row.Check(after >= 4 * kTicksPerSecond && after <= 5 * kTicksPerSecond + kBoundaryTickSlack,
                  "the second address was reached " + Seconds(static_cast<DWORD>(after / 10000)) +
                      " after the boundary, not after the first address's 5 s");
        if (after / 10000 > longestMs) longestMs = static_cast<DWORD>(after / 10000);
      }
      did = std::string("each minute gave up ") + kStalledAddress + " and reached " + c.address + " at most " +
            Seconds(longestMs) + " after the boundary";
    }
    const std::string boundText = c.silentNameServer
                                      ? "the resolver's " + Seconds(kResolverWaitMs) + " and the report's " +
                                            Seconds(ReportBoundMs(c.connectionAttempts))
                                      : Seconds(ReportBoundMs(c.connectionAttempts));
    row.Did(did + "; the window always answered within " + Seconds(run->subject.Watch().LongestWaitMs()) + " (bound " +
            boundText + ")");
    row.Kept("both minutes' log records; the next minute's report");
    row.Lost(c.lostInFirstMinute);
  }
}

}  // namespace
