#include "system/standard_streams.h"

#include <csignal>

namespace station {

void PrepareStandardStreams() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace station
