#pragma once
// The few calls that read a file through a descriptor of the C library (POSIX's on Linux, the C
// runtime's on Windows), so that what reads through them stays one source. The descriptor is
// the caller's to close with CloseFile.

#include <cstddef>
#include <string>

namespace station {

// Opens `path` for reading; a folder is refused here (it would open, and fail only at its first
// read). -1 with the system's reason in `reason` when it cannot.
int OpenForReading(const std::string& path, std::string& reason);

// Reads up to `size` bytes: the count read, 0 at the end, -1 with the reason when reading failed.
long long ReadSome(int fd, char* into, std::size_t size, std::string& reason);

void CloseFile(int fd);

}  // namespace station
