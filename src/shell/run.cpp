#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "file_viewer/file_state.hpp"
#include "file_viewer/native_file_viewer.hpp"
#include "shell/context_thread.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"

namespace qm::shell {

namespace {

// Saved at exit: everything but decorations.
constexpr std::uint32_t exit_save_flags = fw::state_flags::size | fw::state_flags::position |
                                           fw::state_flags::maximized | fw::state_flags::visible |
                                           fw::state_flags::fullscreen;

}  // namespace

void on_run_event(fw::AppHandle& app, const fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::ExitRequested) return;
  // Until the backends run the exit hooks; running it twice is harmless.
  file_viewer::remove_private_copies(app);
  // The exit-time recording stop and the overlay reset come with meeting
  // capture and the overlay; they run here, before the save.
  if (auto* window_state = app.window_state()) (void)window_state->save_all(app, exit_save_flags);
}

int run(fw::Platform& platform) {
  fw::AppBuilder builder(platform);
  builder.manage(std::make_shared<file_viewer::FileState>());

  // Services 1-4.
  builder.add_single_instance([](fw::AppHandle&, const std::vector<std::string>&, const std::string&) {
    // Forwarded sign-in links are taken by the sign-in subsystem.
  });
  fw::WindowStateSettings window_state;
  window_state.denylist = {"tarn-overlay"};
  window_state.skip_initial_state = {"main"};
  window_state.flags = exit_save_flags;
  builder.add_window_state(std::move(window_state));
  builder.add_service(fw::ServiceKind::Updater);
  builder.add_service(fw::ServiceKind::DeepLink);

  builder.invoke_handler([bodies = program_command_bodies()](fw::AppHandle& app, fw::Invocation& invocation) {
    return invoke_handler(app, invocation, bodies);
  });

  // Services 5-11.
  for (auto kind : {fw::ServiceKind::FileAccess, fw::ServiceKind::Opener, fw::ServiceKind::Notification,
                    fw::ServiceKind::Clipboard, fw::ServiceKind::Dialog, fw::ServiceKind::OsInfo,
                    fw::ServiceKind::Store}) {
    builder.add_service(kind);
  }

  builder.setup(setup_app);
  builder.on_exit(file_viewer::private_copies_exit_hook());
  builder.on_menu_event([](fw::AppHandle&, const std::string&) {
    // The application menu's items come with the menu subsystem.
  });

  fw::Context context =
      build_context_thread([assets = config::embedded_assets()]() mutable {
        return config::build_generated_context(std::move(assets));
      });

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while building Quillmar desktop: %s\n", app.error().message.c_str());
    std::abort();
  }
  return app.value()->run(on_run_event);
}

}  // namespace qm::shell
