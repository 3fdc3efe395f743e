// Which paths the page answers, and with what: the station serves these before its 404.
#include "web_assets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace station {
namespace {

struct PathCase {
  std::string_view path;
  std::optional<std::string_view> contentType;  // nullopt: not the page's
  std::string_view bodyStart;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";

const PathCase kCases[] = {
    {"/", kHtml, "<!doctype html>"},
    {"/station/%2Fr%2F3q9X", kHtml, "<!doctype html>"},
    // A key's own slashes, left as they are by a hand-typed address, still reach the page.
    {"/station//cgi-bin/store.cgi", kHtml, "<!doctype html>"},
    {"/assets/station.css", "text/css; charset=utf-8", "/*"},
    {"/assets/uPlot.min.css", "text/css; charset=utf-8", ".uplot"},
    {"/assets/overview.js", "text/javascript; charset=utf-8", "//"},
    {"/assets/uPlot.iife.min.js", "text/javascript; charset=utf-8", "/*! https://github.com/leeoniya/uPlot"},
    {"/station/", std::nullopt, ""},
    {"/station", std::nullopt, ""},
    {"/stations/x", std::nullopt, ""},
    {"/assets/", std::nullopt, ""},
    {"/assets/missing.js", std::nullopt, ""},
    {"/assets/index.html", std::nullopt, ""},
    {"/assets/../web_assets.cpp", std::nullopt, ""},
    {"/assets/sub/station.css", std::nullopt, ""},
    {"/index.html", std::nullopt, ""},
    {"/favicon.ico", std::nullopt, ""},
    {"", std::nullopt, ""},
};

TEST(FindWebAsset, AnswersThePagesPathsAndNoOthers) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto asset = FindWebAsset(c.path);
    ASSERT_EQ(asset.has_value(), c.contentType.has_value());
    if (!asset) continue;
    EXPECT_EQ(asset->contentType, *c.contentType);
    EXPECT_EQ(asset->body.substr(0, c.bodyStart.size()), c.bodyStart);
  }
}

TEST(FindWebAsset, ServesTheFilesWhole) {
  // The last bytes of each file are there, and nothing after them (no terminating zero).
  EXPECT_EQ(FindWebAsset("/")->body.substr(FindWebAsset("/")->body.size() - 8), "</html>\n");
  const std::string_view script = FindWebAsset("/assets/station-page.js")->body;
  EXPECT_EQ(script.substr(script.size() - 9), "start();\n");
}

}  // namespace
}  // namespace station
