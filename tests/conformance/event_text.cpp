/*
 * Turns a run event into one line of text that a test can compare: the kind's name, then the exit
 * code and the window label where the event has them, as in "Exit:7".
 */
#include <map>

#include "backend.hpp"

namespace qm::fw::conformance {

std::string event_text(const RunEvent& event) {
  static const std::map<RunEvent::Kind, std::string> names = {
      {RunEvent::Kind::Ready, "Ready"},
      {RunEvent::Kind::ExitRequested, "ExitRequested"},
      {RunEvent::Kind::Exit, "Exit"},
      {RunEvent::Kind::WindowCloseRequested, "WindowCloseRequested"},
      {RunEvent::Kind::WindowDestroyed, "WindowDestroyed"},
  };
  std::string text = names.at(event.kind);
  if (event.exit_code) text += ":" + std::to_string(*event.exit_code);
  if (!event.window_label.empty()) text += ":" + event.window_label;
  return text;
}

}  // namespace qm::fw::conformance
