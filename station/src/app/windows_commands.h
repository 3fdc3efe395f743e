#pragma once
// The commands only the Windows build has: stop and start, which do there what systemd does for
// the Linux service. Built on Windows only; the command table has them on Windows only.

#include <iosfwd>

#include "core/command_line.h"

namespace station {

#ifdef _WIN32
// Asks the station serving --data to stop and waits up to 20 s: 0 when it ended or none ran, 1
// when it did not end in time.
int Stop(const CommandLine& line, std::ostream& out, std::ostream& errors);

// Starts serve with the same options in the background once its address is free (4 when it is
// taken, naming by whom), and waits up to 15 s until it accepts a connection: 0 then, 1 with
// serve's last log line when it ended or did not listen in time.
int Start(const CommandLine& line, std::ostream& out, std::ostream& errors);
#endif

}  // namespace station
