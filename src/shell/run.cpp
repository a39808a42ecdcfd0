/*
 * Assembles the application in a fixed order and runs its event loop until exit. run lets the
 * subsystems register first, then gives the builder its services, command handler, setup step and
 * menu handler, and builds the app from the generated context. The registry is a local of run, and
 * its lifecycle and commands are used by reference, so it must outlive the loop. At an exit
 * request on_run_event uses that same lifecycle to end work and then saves the windows' state.
 */
#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "config/window_labels.hpp"
#include "framework/registry.hpp"
#include "shell/app_menu.hpp"
#include "shell/context_thread.hpp"
#include "shell/dispatcher.hpp"
#include "shell/messages.hpp"
#include "shell/setup.hpp"
#include "shell/sign_in_links.hpp"
#include "shell/subsystems.hpp"

namespace qm::shell {

namespace {

// Saved at exit: everything but decorations.
constexpr std::uint32_t exit_save_flags = fw::state_flags::size | fw::state_flags::position |
                                           fw::state_flags::maximized | fw::state_flags::visible |
                                           fw::state_flags::fullscreen;

}  // namespace

void on_run_event(const fw::Lifecycle& lifecycle, fw::AppHandle& app, const fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::ExitRequested) return;
  lifecycle.run_exit_stage(fw::ExitStage::EndWork, app);
  lifecycle.run_exit_stage(fw::ExitStage::RestoreWindows, app);
  // Comes last, so that it records the windows as the two exit stages leave them.
  if (auto* window_state = app.window_state()) (void)window_state->save_all(app, exit_save_flags);
}

int run(fw::Platform& platform) {
  fw::AppBuilder builder(platform);
  // Managed state comes first: the subsystems add theirs with their commands.
  fw::Registry registry(builder);
  // Has to come before the invoke handler and the context are made, as both take the commands
  // registered here.
  register_subsystems(registry);

  // Services 1-4.
  builder.add_single_instance(on_second_instance, handed_over_arguments);
  fw::WindowStateSettings window_state;
  window_state.denylist = {config::overlay_window};
  // setup_app restores window `main` itself, with its own flags and before the window is fitted.
  window_state.skip_initial_state = {config::main_window};
  window_state.flags = exit_save_flags;
  builder.add_window_state(std::move(window_state));
  builder.add_service(fw::ServiceKind::Updater);
  builder.add_service(fw::ServiceKind::DeepLink);

  builder.invoke_handler(make_invoke_handler(registry.commands()));

  // Services 5-11.
  for (auto kind : {fw::ServiceKind::FileAccess, fw::ServiceKind::Opener, fw::ServiceKind::Notification,
                    fw::ServiceKind::Clipboard, fw::ServiceKind::Dialog, fw::ServiceKind::OsInfo,
                    fw::ServiceKind::Store}) {
    builder.add_service(kind);
  }

  builder.setup([&lifecycle = registry.lifecycle(),
                 modules = main_page_modules()](fw::AppHandle& app) {
    return setup_app(app, lifecycle, modules);
  });
  builder.on_menu_event(on_app_menu_event);

  fw::Context context =
      build_context_thread([assets = config::embedded_assets(platform.shared_os()), &commands = registry.commands()]() mutable {
        // Moves the assets out of the closure, so this function is good for one call only.
        return config::build_generated_context(std::move(assets), commands);
      });

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s%s\n", messages::build_failed_line, app.error().message.c_str());
    // The loop has not started, so on_run_event does not run on this path.
    return 1;
  }
  return app.value()->run([&lifecycle = registry.lifecycle()](fw::AppHandle& handle, const fw::RunEvent& event) {
    on_run_event(lifecycle, handle, event);
  });
}

}  // namespace qm::shell
