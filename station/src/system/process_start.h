#pragma once
// When this process started, as Prometheus' own clients report it: from the kernel's record of
// the process (its start in clock ticks after boot, and the boot's time), so that it is the
// process's start whatever the program did first.

#include <optional>

namespace station {

// Unix seconds; none when /proc cannot be read.
std::optional<double> ThisProcessStartSeconds();

}  // namespace station
