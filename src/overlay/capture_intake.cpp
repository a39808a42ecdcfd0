#include "overlay/capture_intake.hpp"

namespace qm::overlay {

// Meeting capture takes the requests once its state is part of this build.
void file_capture_requests(fw::AppHandle&, fw::Window&, const json::Value&) {}

}  // namespace qm::overlay
