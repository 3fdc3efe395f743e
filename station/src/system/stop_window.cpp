#include "system/stop_window.h"

namespace station {

// Nothing to make on Linux: the service manager's SIGTERM reaches the server's own signal set.
struct StopWindow::Parts {
  std::string problem;
};

StopWindow::StopWindow(const std::string&, const std::function<void(const std::string&)>&)
    : parts_(std::make_unique<Parts>()) {}

StopWindow::~StopWindow() = default;

const std::string& StopWindow::problem() const {
  return parts_->problem;
}

}  // namespace station
