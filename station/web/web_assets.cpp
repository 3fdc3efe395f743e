#include "web_assets.h"

namespace station {

// A stand-in until the page is built into the binary: one line, so that "/" answers.
std::optional<WebAsset> FindWebAsset(std::string_view path) {
  if (path == "/") return WebAsset{"text/html; charset=utf-8", "<!doctype html><title>Dewlark station</title><p>Dewlark station</p>\n"};
  return std::nullopt;
}

}  // namespace station
