#include "overlay/register.hpp"

#include "config/hosts.hpp"
#include "config/permissions.hpp"
#include "config/window_labels.hpp"

namespace qm::overlay {

namespace {

using CommandResult = Result<nlohmann::json>;

CommandResult not_built(const fw::Invocation& call) {
  return make_error(call.command + " is not available in this build.");
}

CommandResult chat_present(fw::AppHandle&, const fw::Invocation& call) { return not_built(call); }

CommandResult overlay_command(fw::AppHandle&, const fw::Invocation& call) {
  if (!call.args.is_object() || !call.args.contains("input")) return fw::invalid_argument(call, "input", "a value");
  return not_built(call);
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
}

}  // namespace qm::overlay
