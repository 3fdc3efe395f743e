#include "system/paths.h"

#include "core/command_line.h"

namespace station {

std::string InFolder(const std::string& folder, std::string_view name) {
  bool windows = kThisPlatform == Platform::kWindows;
  char separator = '/';
  if (windows && (folder.find('\\') != std::string::npos || folder.find('/') == std::string::npos)) separator = '\\';
  std::string path = folder;
  bool ends = !path.empty() && (path.back() == '/' || (windows && path.back() == '\\'));
  if (!path.empty() && !ends) path += separator;
  path += name;
  return path;
}

std::filesystem::path FilePath(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace station
