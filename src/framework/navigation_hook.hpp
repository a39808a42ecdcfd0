// What both backends share about the navigation hook.
#pragma once

#include <string>

#include "framework/window.hpp"

namespace qm::fw {

enum class NavigationRoute {
  AtResponse,      // http, https, the local asset origin: a response decides
  EngineInternal,  // about:, data:, blob: documents made by the engine or the page itself
  PrivateScheme,   // anything else: no one serves it, no response ever comes
};
NavigationRoute navigation_route(const std::string& url);

// Asks the hook; no hook allows, a throwing hook denies.
bool ask_navigation_hook(const NavigationHandler& hook, const NavigationRequest& request);

}  // namespace qm::fw
