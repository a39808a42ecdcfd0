/*
 * Creates the shared state under a name such as "412:1700000000000"; a clock reading before 1970
 * counts as 0.
 */
#include "overlay/state.hpp"

namespace qm::overlay {

std::uint64_t unix_time_ms(os::Clock& clock) {
  const std::int64_t now = clock.unix_time_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::shared_ptr<State> make_state(os::Os& os) {
  return std::make_shared<State>(std::to_string(os.process_id()) + ":" + std::to_string(unix_time_ms(os.clock())));
}

}  // namespace qm::overlay
