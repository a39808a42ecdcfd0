/*
 * Keeps the registered combinations in a list and turns a simulated key press or release into a
 * direct call of the handler. attach has to come first: it supplies the application and handler
 * that deliver needs, and it empties registered_, while held_elsewhere_ survives.
 */
#include "framework/headless/fake_global_shortcuts.hpp"

#include <algorithm>

#include "framework/headless/headless_app.hpp"

namespace qm::fw::headless {

bool FakeGlobalShortcuts::contains(const std::vector<Shortcut>& list, const Shortcut& shortcut) const {
  return std::find(list.begin(), list.end(), shortcut) != list.end();
}

Result<void> FakeGlobalShortcuts::attach(std::weak_ptr<HeadlessApp> app, ShortcutHandler handler) {
  // An arranged failure returns before anything is stored, so an earlier application, handler and
  // registrations stay in place.
  if (auto failure = failures_.take("add_global_shortcuts")) return *failure;
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
  handler_ = std::move(handler);
  registered_.clear();
  return {};
}

Result<void> FakeGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (auto failure = failures_.take("register_shortcut")) return *failure;
  std::lock_guard lock(mutex_);
  if (contains(held_elsewhere_, shortcut)) return make_error("Another program holds the shortcut.");
  // Registering the same combination twice succeeds and leaves one entry.
  if (!contains(registered_, shortcut)) registered_.push_back(shortcut);
  return {};
}

void FakeGlobalShortcuts::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.push_back(shortcut);
}

std::vector<Shortcut> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool FakeGlobalShortcuts::deliver(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  std::shared_ptr<HeadlessApp> app;
  {
    std::lock_guard lock(mutex_);
    if (!contains(registered_, shortcut)) return false;
    // Copied out so that the handler runs after the unlock: it may call register_shortcut, which
    // locks mutex_ itself.
    handler = handler_;
    app = app_.lock();
  }
  if (!app || app->ended() || !handler) return false;
  handler(*app, shortcut, state);
  return true;
}

}  // namespace qm::fw::headless
