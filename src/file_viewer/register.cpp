#include "file_viewer/register.hpp"

#include <memory>

#include "common/json.hpp"
#include "config/hosts.hpp"
#include "config/permissions.hpp"
#include "config/window_labels.hpp"
#include "file_viewer/file_state.hpp"
#include "file_viewer/native_file_viewer.hpp"
#include "framework/main_thread.hpp"
#include "framework/single_instance.hpp"

namespace qm::file_viewer {

namespace {

using CommandResult = Result<nlohmann::json>;

Error state_error() { return make_error("state not managed for the file viewer"); }

CommandResult perform(fw::AppHandle& app, const fw::Invocation& call) {
  auto state = app.state().try_get<FileState>();
  if (!state) return state_error();
  if (!call.args.is_object() || !call.args.contains("payload")) {
    return fw::invalid_argument(call, "payload", "struct Payload");
  }
  return perform_command(app, call.window, *state, json::get(call.args, "payload"));
}

CommandResult retire(fw::AppHandle& app, const fw::Invocation& call) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<FileState>();
  if (!state) return state_error();
  const std::string* request_id = json::get_string(call.args, "requestId");
  if (!request_id) return fw::invalid_argument(call, "requestId", "a string");
  return retire_command(call.window, *state, *request_id);
}

CommandResult status(fw::AppHandle& app, const fw::Invocation& call) {
  fw::require_main_thread(app);
  return status_command(call.window);
}

}  // namespace

void register_subsystem(fw::Registry& registry) {
  registry.manage(std::make_shared<FileState>());

  // Window `main` on the www. and apex hosts only: no local pages, no dev. host.
  const std::vector<fw::AccessEntry> access = {config::remote_page(config::main_window, config::www_host()),
                                               config::remote_page(config::main_window, config::product_host())};
  registry.add_command({"tarn_file_viewer_perform", access, fw::RunOn::Task, perform});
  registry.add_command({"tarn_file_viewer_retire", access, fw::RunOn::Main, retire});
  registry.add_command({"tarn_file_viewer_status", access, fw::RunOn::Main, status});
  registry.on_exit(private_copies_exit_hook());
  // Before any page can ask for a preview. A later launch has handed over, or
  // ended, before the loop starts; but where no instance can be told apart,
  // another client may be running, and its copies are in use.
  registry.on_setup(fw::SetupStage::BeforeWindows, [](fw::AppHandle& app) -> Result<void> {
    if (const fw::SingleInstance* instance = app.single_instance(); instance && instance->holds_instance()) {
      remove_left_over_previews(app);
    }
    return {};
  });
  registry.on_main_page_event(main_page_load_handler);
}

}  // namespace qm::file_viewer
