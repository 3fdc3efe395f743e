#pragma once
// A file's path in a folder, written with the separator the folder's own path already uses, so
// that a folder given as /tmp/data (which Windows, and Wine, take as it is) is named back to the
// user as /tmp/data/station.db and not /tmp/data\station.db. Plain text, no file is touched.

#include <filesystem>
#include <string>
#include <string_view>

namespace station {

// `folder` and `name` joined by one separator: '/' on Linux; on Windows '\' unless the folder's
// path holds '/' and no '\'. A folder that already ends in a separator gets none more.
std::string InFolder(const std::string& folder, std::string_view name);

// The path named by the program's own text, which is UTF-8 on both systems (on Windows through
// the exe's manifest). The C++ library takes a narrow path on Windows in its "C" locale, byte by
// byte, and would make "Jürgen" of a user folder something else; as UTF-8 it is that folder.
std::filesystem::path FilePath(const std::string& text);

}  // namespace station
