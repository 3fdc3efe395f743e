#pragma once
// The standard streams made ready before any command writes to them. On Linux a client that goes
// away mid-answer must not end the program through SIGPIPE. On Windows a GUI program (as the
// station is, so that starting it at sign-in opens no console) started from a console has no
// standard handles: it then writes to its parent's console, as a console program would.

namespace station {

void PrepareStandardStreams();

// Set in the environment of a program started in the background (start's serve), which must
// not take its starter's console: closing that console would end it with the console.
inline constexpr const char* kBackgroundVariable = "DEWLARK_STATION_BACKGROUND";

}  // namespace station
