#include "overlay/later_steps.hpp"

namespace qm::overlay {


// No placement yet: the overlay window is kept hidden.
Result<bool> relayout_from_presentation(fw::AppHandle&) { return false; }


}  // namespace qm::overlay
