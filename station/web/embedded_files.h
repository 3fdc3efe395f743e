#pragma once
// The page's files as compiled into the binary by embed_files.cmake, looked up by file name.
#include <optional>
#include <string_view>

namespace station::web {

// The bytes of the embedded file NAME (a plain file name such as "station.css"), which live as
// long as the program; nullopt when no file of that name was embedded.
std::optional<std::string_view> EmbeddedFile(std::string_view name);

}  // namespace station::web
