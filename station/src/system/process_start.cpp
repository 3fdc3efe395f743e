#include "system/process_start.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/metrics_text.h"

namespace station {

namespace {
std::string ReadText(const char* path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
}  // namespace

std::optional<double> ThisProcessStartSeconds() {
  return ProcessStartSeconds(ReadText("/proc/self/stat"), ReadText("/proc/stat"), sysconf(_SC_CLK_TCK));
}

}  // namespace station
