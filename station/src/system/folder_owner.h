#pragma once
// A command run as root on a data folder owned by another user (the service's) acts as that
// user, so that every file it makes there (the database, its -wal and -shm) stays usable by the
// service. Thin: the decision is whether the folder's owner differs from root.

#include <optional>
#include <string>

namespace station {

// When this process runs as root and `folder` exists and belongs to another user, takes that
// user's uid and the folder's gid (supplementary groups dropped), for good. Otherwise changes
// nothing. Returns why it could not, or nullopt.
std::optional<std::string> ActAsOwnerOf(const std::string& folder);

}  // namespace station
