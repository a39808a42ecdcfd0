// The labels of the program's two windows. The access table, the caller checks
// and the window-state settings all name windows by these.
#pragma once

namespace qm::config {

inline constexpr const char* main_window = "main";
inline constexpr const char* overlay_window = "tarn-overlay";

}  // namespace qm::config
