// The headless global-shortcut service: registrations succeed unless the test
// says another program holds the combination, and key events come when the
// test presses and releases.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/global_shortcuts.hpp"
#include "os/fake/failure_plan.hpp"

namespace qm::fw::headless {

class HeadlessApp;

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  // Fails for a combination another program holds, or as arranged.
  Result<void> register_shortcut(const Shortcut& shortcut) override;

  // --- for tests ---
  // Another program holds `shortcut` from now on.
  void hold_elsewhere(const Shortcut& shortcut);
  // The next add_global_shortcuts, or registration ("register_shortcut"), fails with `text`.
  void fail_next(std::string operation, std::string text) { failures_.fail_next(std::move(operation), std::move(text)); }
  std::vector<Shortcut> registered() const;
  // A key event of a registered shortcut, delivered to the handler on the
  // calling thread, as the desktop would report it. false: the shortcut is not
  // registered, or no running application added the service.
  bool press(const Shortcut& shortcut) { return deliver(shortcut, ShortcutState::Pressed); }
  bool release(const Shortcut& shortcut) { return deliver(shortcut, ShortcutState::Released); }

  // From the application adding the service.
  Result<void> attach(std::weak_ptr<HeadlessApp> app, ShortcutHandler handler);

 private:
  bool deliver(const Shortcut& shortcut, ShortcutState state);
  bool contains(const std::vector<Shortcut>& list, const Shortcut& shortcut) const;

  os::fake::FailurePlan failures_;
  mutable std::mutex mutex_;  // leaf lock: never held while the handler runs
  std::weak_ptr<HeadlessApp> app_;
  ShortcutHandler handler_;
  std::vector<Shortcut> registered_;
  std::vector<Shortcut> held_elsewhere_;
};

}  // namespace qm::fw::headless
