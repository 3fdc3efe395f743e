// The program left running with its window shown and both outputs set, as it runs for months:
// this process samples what it holds (handles, USER and GDI objects, private bytes) every minute
// and fails on growth beyond noise, and every minute's record and report must be there.
//   DEWLARK_SOAK_MINUTES  the minutes sampled after a first minute that warms up (default 2, as
//                         make test runs it; make soak MINUTES=30 runs the long one)
// The samples and the verdict go to soak.tsv among the test artifacts.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait.h"
#include "tests/faults/fault_support.h"
#include "tests/faults/resource_sampler.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const int kDefaultMinutes = 2;
// Samples are taken half way between boundaries, when the minute's record and report are done.
const LocalTicks kSampleOffset = 30 * kTicksPerSecond;

// Growth that is noise rather than a leak, over the whole soak. Under Wine the counts of a
// program that leaks nothing do not move at all from one minute to the next; a leak of one of
// anything per tick (once a second) is sixty a minute, one per minute is two in the short soak.
struct Allowance {
  const char* what;
  long ResourceSample::*count;
  long allowed;
  const char* unit;
};

const Allowance kAllowances[] = {
    {"handles", &ResourceSample::handles, 1, ""},
    {"USER objects", &ResourceSample::userObjects, 0, ""},
    {"GDI objects", &ResourceSample::gdiObjects, 1, ""},
    {"private bytes", &ResourceSample::privateBytes, 128 * 1024, " bytes"},
};

int SoakMinutes() {
  char text[16] = "";
  if (GetEnvironmentVariableA("DEWLARK_SOAK_MINUTES", text, sizeof text) == 0) return kDefaultMinutes;
  int minutes = std::atoi(text);
  return minutes > 0 ? minutes : kDefaultMinutes;
}

std::string SampleLine(int minute, const ResourceSample& sample) {
  char line[160];
  std::snprintf(line, sizeof line, "%d\t%ld\t%ld\t%ld\t%ld\n", minute, sample.handles, sample.userObjects,
                sample.gdiObjects, sample.privateBytes);
  return line;
}

TEST(SoakTest, WhatTheProgramHoldsDoesNotGrowAndNothingIsLost) {
  const int minutes = SoakMinutes();
  ASSERT_TRUE(ResourceSampler::CountsAreExact());
  LoopbackServer server("127.0.0.1", LoopbackServer::kAnswer);
  ASSERT_TRUE(server.IsListening()) << "port 80 of 127.0.0.1 cannot be taken";
  FaultSubject subject("id = SOAK-METER\nvalues = drift\n");
  const std::string logPath = subject.Files().File("soak.csv");
  // Started well before a boundary, so that every record belongs to a sampled minute.
  ASSERT_TRUE(WaitForRoomInMinute(20));
  ASSERT_TRUE(subject.Start(logPath, "127.0.0.1/soak/minute"));
  ASSERT_TRUE(subject.ShowWindow());
  ResourceSampler sampler(subject.App().ProcessId());
  ASSERT_TRUE(sampler.IsOpen());

  SYSTEMTIME started;
  GetLocalTime(&started);
  std::string table;
  std::vector<LocalTicks> boundaries;
  std::vector<ResourceSample> samples;
  LocalTicks boundary = NextBoundary(LocalNow());
  for (int minute = 0; minute <= minutes; ++minute, boundary += 60 * kTicksPerSecond) {
    boundaries.push_back(boundary);
    ASSERT_TRUE(WaitForLocalTime(boundary + kSampleOffset, kMinuteWaitMs + 30000));
    ResourceSample sample = {};
    ASSERT_TRUE(sampler.Take(&sample)) << "minute " << minute << ": " << sampler.Sources();
    ASSERT_TRUE(subject.App().IsRunning()) << "the program ended in minute " << minute;
    samples.push_back(sample);
    table += SampleLine(minute, sample);
    std::printf("minute %d: %s", minute, SampleLine(minute, sample).c_str());
    std::fflush(stdout);
  }

  std::string verdicts;
  for (const Allowance& allowance : kAllowances) {
    const long first = samples.front().*allowance.count, last = samples.back().*allowance.count;
    const bool withinNoise = last - first <= allowance.allowed;
    EXPECT_TRUE(withinNoise) << allowance.what << " grew from " << first << " to " << last << " in " << minutes
                             << " minutes (noise allowed: " << allowance.allowed << allowance.unit << ")";
    verdicts += std::string("growth\t") + allowance.what + "\t" + std::to_string(first) + "\t" + std::to_string(last) +
                "\t" + std::to_string(allowance.allowed) + "\t" + (withinNoise ? "passed" : "failed") + "\n";
  }

  const testing::AssertionResult records = HasRecordsFor(ReadWholeFile(logPath), boundaries, "");
  EXPECT_TRUE(records);
  const std::size_t reports = server.Requests().size();
  EXPECT_EQ(boundaries.size(), reports) << "not one report a minute";
  const testing::AssertionResult answered = subject.Watch().AnsweredThroughout(minutes * 200, kQuickTickBoundMs);
  EXPECT_TRUE(answered);
  const DWORD longestWaitMs = subject.Watch().LongestWaitMs();
  const testing::AssertionResult exited = subject.ExitsCleanly();
  EXPECT_TRUE(exited);

  char head[256];
  std::snprintf(head, sizeof head, "# soak %d minutes from %04d-%02d-%02d %02d:%02d; %s\n", minutes, started.wYear,
                started.wMonth, started.wDay, started.wHour, started.wMinute, sampler.Sources().c_str());
  const std::string outcome = std::string("records\t") + (records ? "passed" : "failed") + "\t" +
                              std::to_string(boundaries.size()) + "\n" + "reports\t" +
                              (reports == boundaries.size() ? "passed" : "failed") + "\t" + std::to_string(reports) +
                              "\n" + "answers\t" + (answered ? "passed" : "failed") + "\t" + Seconds(longestWaitMs) +
                              "\n" + "exit\t" + (exited ? "passed" : "failed") + "\n";
  WriteWholeFile(ArtifactPath("soak.tsv"),
                 head + std::string("minute\thandles\tuser\tgdi\tprivate\n") + table + verdicts + outcome);
}

}  // namespace
