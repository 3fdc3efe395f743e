#include "system/folder_owner.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

std::optional<std::string> ActAsOwnerOf(const std::string& folder) {
  if (geteuid() != 0) return std::nullopt;
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    // A folder that is not there is the command's to report ("no database in DIR").
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return "cannot look at " + folder + ": " + std::strerror(errno);
  }
  if (status.st_uid == 0) return std::nullopt;
  // The group first: once the uid is no longer root, the group can no longer be changed.
  if (setgroups(0, nullptr) != 0 || setgid(status.st_gid) != 0 || setuid(status.st_uid) != 0) {
    return "cannot act as the owner (uid " + std::to_string(status.st_uid) + ") of " + folder + ": " +
           std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace station
