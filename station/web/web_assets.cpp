// Which embedded file answers an HTTP path, and with which content type. The files themselves are
// compiled in by embed_files.cmake, so the page needs nothing from disk or from any other host.
#include "web_assets.h"

#include "embedded_files.h"

namespace station {
namespace {

constexpr std::string_view kStationPrefix = "/station/";
constexpr std::string_view kAssetsPrefix = "/assets/";

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Only the types of the files the page is made of; anything else is not served.
std::optional<std::string_view> ContentTypeOf(std::string_view name) {
  if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
  if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
  if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
  return std::nullopt;
}

std::optional<WebAsset> Serve(std::string_view name) {
  const auto type = ContentTypeOf(name);
  const auto body = web::EmbeddedFile(name);
  if (!type || !body) return std::nullopt;
  return WebAsset{*type, *body};
}

}  // namespace

std::optional<WebAsset> FindWebAsset(std::string_view path) {
  if (path == "/") return Serve("index.html");
  // One page for every station: its script reads the key from the address, so the key may hold
  // anything (it is itself a path, often with slashes), but it may not be empty.
  if (path.size() > kStationPrefix.size() && path.substr(0, kStationPrefix.size()) == kStationPrefix) {
    return Serve("station.html");
  }
  if (path.size() > kAssetsPrefix.size() && path.substr(0, kAssetsPrefix.size()) == kAssetsPrefix) {
    const std::string_view name = path.substr(kAssetsPrefix.size());
    // The pages have addresses of their own; an asset is a plain file name.
    if (name.find('/') != std::string_view::npos || EndsWith(name, ".html")) return std::nullopt;
    return Serve(name);
  }
  return std::nullopt;
}

}  // namespace station
