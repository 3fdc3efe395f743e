#pragma once
#include <optional>
#include <string_view>
namespace station {
struct WebAsset {
  std::string_view contentType;
  std::string_view body;
};
// The page file served for an HTTP path: "/" (the overview), "/station/<anything>" (a
// station's page; the key is read by the page's script from its own address), and
// "/assets/<file>" (scripts, styles, uPlot). nullopt for any other path.
std::optional<WebAsset> FindWebAsset(std::string_view path);
}  // namespace station
