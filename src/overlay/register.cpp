/*
 * Registers the overlay's two commands and its exit and setup steps, and carries out the setup.
 * Both commands run as tasks; the one for window `main` accepts the local page and three product
 * hosts, the other the overlay's local page alone. Setup makes the state reachable through the
 * application first, then builds the window, then starts the exchange thread.
 */
#include "overlay/register.hpp"

#include <map>

#include "config/hosts.hpp"
#include "config/permissions.hpp"
#include "config/window_labels.hpp"
#include "overlay/controls.hpp"
#include "overlay/messages.hpp"
#include "overlay/opening.hpp"
#include "overlay/origin.hpp"
#include "overlay/overlay_command.hpp"
#include "overlay/overlay_placement.hpp"
#include "overlay/overlay_window.hpp"
#include "overlay/presentation_exchange.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

namespace {

using CommandResult = Result<nlohmann::json>;


CommandResult chat_present(fw::AppHandle& app, const fw::Invocation& call) {
  // The caller's window and address are checked here as well as by the permissions given at
  // registration.
  if (!is_trusted_main_caller(call.window.get(), call.caller_url)) return make_error(messages::foreign_caller);
  return dispatch_native_control(app, ControlInput{"tarn.chat.open", std::nullopt, std::nullopt});
}

// Controls still waiting at exit end at once, unconfirmed.
fw::ExitHook release_waiting_controls() {
  // The swap empties the table under the lock, but the senders are destroyed after it is released
  // and before `done` reports the hook finished.
  return {"overlay controls", std::chrono::milliseconds(0), [](fw::AppHandle& app, fw::ExitDone done) {
            if (auto state = app.state().try_get<State>()) {
              std::map<std::string, AckSender> waiting;
              waiting.swap(state->inner.lock()->pending_acks);
            }
            done();
          }};
}

}  // namespace

void register_subsystem(fw::Registry& registry) {
  using config::main_window;
  registry.add_command({"tarn_chat_present",
                        {config::local_page(main_window), config::remote_page(main_window, config::product_host()),
                         config::remote_page(main_window, config::www_host()),
                         config::remote_page(main_window, config::dev_host())},
                        fw::RunOn::Task,
                        chat_present});
  registry.add_command(
      {"tarn_overlay_command", {config::local_page(config::overlay_window)}, fw::RunOn::Task, overlay_command});
  registry.on_exit(release_waiting_controls());
  registry.on_setup(fw::SetupStage::OtherWindows,
                    [](fw::AppHandle& app) { return set_up_overlay(app, overlay_window_config()); });
  // Inline, so that the save after it finds window main in its own frame, not the panel's.
  registry.on_exit_request(fw::ExitStage::RestoreWindows, reset_overlay_presentation);
}

Result<void> set_up_overlay(fw::AppHandle& app, fw::WindowConfig window) {
  // A second call finds the state and stops here, so there is never a second window or thread from
  // it.
  if (app.state().try_get<State>()) return {};
  auto state = make_state(app.os());
  (void)app.state().manage(state);
  // Added before creation, since the configuration is moved into create_window on the next line.
  window.page_load_listeners.push_back(overlay_page_load_handler(app));
  if (auto created = app.create_window(std::move(window)); !created) return created.error();
  start_presentation_thread(app, std::move(state));
  return {};
}

}  // namespace qm::overlay
