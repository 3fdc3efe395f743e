// Importing Dewlark's log files: bad lines named by file and line, the rest added; a second
// import adds nothing; clock changes; and the CSV export gives the same lines back. Also the
// commands that manage stations (add, list, rename).

#include <gtest/gtest.h>

#include <fstream>

#include "station_support.h"

namespace station::test {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Import, AddsGoodLinesNamesBadOnesAndAddsNothingTwice) {
  TempFolder folder;
  std::string data = folder / "data";
  std::string crlf = folder / "2024-10.csv";
  std::string lf = folder / "2024-03.csv";
  MakeDatabase(data);
  WriteFile(crlf,
            "2024/10/27 01:59:00,20.500000,40.000000\r\n"
            "2024/10/27 02:30:00,20.000000,41.000000\r\n"  // happened twice in Berlin: the earlier is taken
            "2024/10/27 02:31:00,19.750000,41.500000\r\n"  // line 3 ... also ambiguous
            "2024/10/27 0x:00:00,1,2\r\n"                  // line 4: bad time
            "2024/10/27 04:00:00,-3.500000,88.000000\r\n"
            "2024/10/27 04:01:00,nan,88.000000\r\n"                                       // line 6: bad value
            "2024/10/27 04:02:00,24.5000002024/10/27 04:03:00,24.500000,51.250000\r\n");  // line 7: run-on
  WriteFile(lf,
            "2024/03/31 01:59:00,10.000000,50.000000\n"
            "2024/03/31 02:30:00,10.100000,50.000000\n"  // line 2: never happened in Berlin
            "2024/03/31 03:00:00,10.200000,50.000000\n"
            "2024/03/31 03:01:00,10.300000,50.000000");  // no line end after the last line
  std::vector<std::string> import = {"import",     "--data",        data, "--station", "/lab",
                                     "--timezone", "Europe/Berlin", crlf, lf};
  CommandResult first = RunStation(import);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("added 7, skipped as already there 0, refused 4; 2 ambiguous"), std::string::npos)
      << first.out;
  for (const std::string& where : {crlf + ":4: ", crlf + ":6: ", crlf + ":7: ", lf + ":2: "}) {
    EXPECT_NE(first.err.find(where), std::string::npos) << where << "\n" << first.err;
  }
  EXPECT_EQ(first.err.find(crlf + ":1: "), std::string::npos);

  CommandResult second = RunStation(import);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("added 0, skipped as already there 7, refused 4"), std::string::npos) << second.out;

  StationProcess station(data);
  // The export, in the zone the files were written in, gives back every line that was good.
  HttpResult csv = Get(station.port(), "/api/readings.csv?station=%2Flab&timezone=Europe%2FBerlin");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.contentType.rfind("text/csv", 0), 0u);
  EXPECT_EQ(csv.body,
            "2024/03/31 01:59:00,10.000000,50.000000\r\n"
            "2024/03/31 03:00:00,10.200000,50.000000\r\n"
            "2024/03/31 03:01:00,10.300000,50.000000\r\n"
            "2024/10/27 01:59:00,20.500000,40.000000\r\n"
            "2024/10/27 02:30:00,20.000000,41.000000\r\n"
            "2024/10/27 02:31:00,19.750000,41.500000\r\n"
            "2024/10/27 04:00:00,-3.500000,88.000000\r\n");
  // From midnight UTC: the ambiguous 02:30 is the first of the two, 00:30 UTC (2024-10-27 00:00 UTC is
  // 1729987200); 04:00 is after the change, 03:00 UTC; 01:59 summer time was 23:59 UTC the day before.
  nlohmann::json rows = GetJson(station.port(), "/api/readings?station=%2Flab&from=2024-10-27T00:00:00Z");
  ASSERT_EQ(rows["kind"], "raw");
  EXPECT_EQ(rows["time"], (nlohmann::json{1729987200 + 1800, 1729987200 + 1860, 1729987200 + 10800})) << rows.dump();
  // UTC is the export's default.
  HttpResult utc = Get(station.port(), "/api/readings.csv?station=%2Flab&from=2024-10-27T03:00:00Z");
  EXPECT_EQ(utc.body, "2024/10/27 03:00:00,-3.500000,88.000000\r\n");
  EXPECT_EQ(Get(station.port(), "/api/readings.csv?station=%2Flab&timezone=..%2F..%2Fetc%2Fpasswd").status, 400);
  EXPECT_EQ(Get(station.port(), "/api/readings.csv?station=%2Flab&timezone=Mars%2FOlympus").status, 400);
  // A folder of the zone database and a file beside the zones are no zones either; the station
  // answers the next request as before.
  EXPECT_EQ(Get(station.port(), "/api/readings.csv?station=%2Flab&timezone=Europe").status, 400);
  EXPECT_EQ(Get(station.port(), "/api/readings.csv?station=%2Flab&timezone=leapseconds").status, 400);
  EXPECT_EQ(Get(station.port(), "/api/readings.csv?station=%2Flab&from=2024-10-27T03:00:00Z").body, utc.body);
}

TEST(Import, RefusesWhatItCannotUse) {
  TempFolder folder;
  std::string data = folder / "data";
  WriteFile(folder / "ok.csv", "2024/07/05 14:03:00,24.500000,51.250000\r\n");
  MakeDatabase(data);
  EXPECT_EQ(RunStation({"import", "--data", data, "--station", "lab", folder / "ok.csv"}).exitCode, 2);
  EXPECT_EQ(RunStation({"import", "--data", data, "--station", "/lab", "--timezone", "Nowhere/Here", folder / "ok.csv"})
                .exitCode,
            2);
  CommandResult missing = RunStation(
      {"import", "--data", data, "--station", "/lab", "--timezone", "UTC", folder / "missing.csv", folder / "ok.csv"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read " + folder / "missing.csv" + ": No such file or directory"),
            std::string::npos)
      << missing.err;
  // Every file is checked before the station is touched: the readable one adds nothing either.
  EXPECT_EQ(RunStation({"list", "--data", data}).out, "");
}

TEST(Import, AZoneNameThatIsNoZoneStopsItClearlyAndAddsNothing) {
  TempFolder folder;
  std::string data = folder / "data";
  WriteFile(folder / "first.csv", "2024/07/05 14:03:00,24.500000,51.250000\r\n");
  WriteFile(folder / "more.csv",
            "2024/07/05 14:04:00,24.600000,51.000000\r\n2024/07/05 14:05:00,24.700000,50.750000\r\n");
  MakeDatabase(data);
  ASSERT_EQ(
      RunStation({"import", "--data", data, "--station", "/lab", "--timezone", "UTC", folder / "first.csv"}).exitCode,
      0);
  // A folder of the zone database, a file beside the zones that is none, a name too long for one.
  for (const std::string& zone : {std::string("Europe"), std::string("leapseconds"), std::string(300, 'E')}) {
    SCOPED_TRACE(zone);
    CommandResult refused =
        RunStation({"import", "--data", data, "--station", "/lab", "--timezone", zone, folder / "more.csv"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("--timezone " + zone + ": "), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("import stopped"), std::string::npos) << refused.err;
  }
  EXPECT_NE(RunStation({"import", "--data", data, "--station", "/lab", "--timezone", "Europe", folder / "more.csv"})
                .err.find("a folder of zones"),
            std::string::npos);
  CommandResult list = RunStation({"list", "--data", data});
  EXPECT_NE(list.out.find("/lab\t"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\t1 readings\t"), std::string::npos) << list.out;
}

TEST(Commands, AddListAndRename) {
  TempFolder data;
  MakeDatabase(data.path());
  CommandResult added = RunStation({"add", "--data", data.path(), "Greenhouse"});
  ASSERT_EQ(added.exitCode, 0);
  std::string key = added.out.substr(0, added.out.find('\n'));
  CommandResult other = RunStation({"add", "--data", data.path(), "Greenhouse"});
  EXPECT_NE(other.out, added.out);  // a new token each time
  EXPECT_EQ(RunStation({"rename", "--data", data.path(), key, "Cellar \xE5\xAE\xA4"}).exitCode, 0);
  EXPECT_EQ(RunStation({"rename", "--data", data.path(), "/r/none", "X"}).exitCode, 1);
  EXPECT_EQ(RunStation({"rename", "--data", data.path(), key, "bad\nname"}).exitCode, 2);
  EXPECT_EQ(RunStation({"add", "--data", data.path(), ""}).exitCode, 2);
  CommandResult list = RunStation({"list", "--data", data.path()});
  ASSERT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find(key + "\tCellar \xE5\xAE\xA4\t0 readings\tno readings\n"), std::string::npos) << list.out;
  EXPECT_EQ(RunStation({"list", "--data", data / "none"}).exitCode, 1);
  EXPECT_EQ(RunStation({"frobnicate"}).exitCode, 2);
}

}  // namespace
}  // namespace station::test
