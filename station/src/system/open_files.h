#pragma once

#include <cstdint>

namespace station {

// Raises this process's soft limit of open files towards `wanted` (never past the hard limit):
// 1,024 connections and the database's files do not fit in a default soft limit of 1,024.
// Returns the soft limit in force afterwards.
std::uint64_t RaiseOpenFileLimit(std::uint64_t wanted);

}  // namespace station
