// Call points of the applier and the reset whose work belongs to the overlay's
// placement. Until it is built it does nothing
// and report nothing.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::overlay {


// Places window `tarn-overlay`: true when it found a place.
Result<bool> relayout_from_presentation(fw::AppHandle& app);

}  // namespace qm::overlay
