#pragma once
// A file's path in a folder, written with the separator the folder's own path already uses, so
// that a folder given as /tmp/data (which Windows, and Wine, take as it is) is named back to the
// user as /tmp/data/station.db and not /tmp/data\station.db. Plain text, no file is touched.

#include <string>
#include <string_view>

namespace station {

// `folder` and `name` joined by one separator: '/' on Linux; on Windows '\' unless the folder's
// path holds '/' and no '\'. A folder that already ends in a separator gets none more.
std::string InFolder(const std::string& folder, std::string_view name);

}  // namespace station
