/*
 * Gathers what subsystems register. Commands are kept here in the order added, exit hooks go
 * straight on to the application builder, and setup steps, exit-request steps and main-page
 * listeners go to the lifecycle. The adders return the registry, so calls can be chained.
 */
#include "framework/registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace qm::fw {

namespace {

[[noreturn]] void fatal(const std::string& what) {
  // Printed before the abort, which runs no destructors or exit handlers.
  std::fprintf(stderr, "fatal: %s\n", what.c_str());
  std::abort();
}

}  // namespace

Registry& Registry::add_command(Command command) {
  for (const auto& existing : commands_) {
    // Checked before the command is stored, so commands_ never holds two entries with one name.
    // Names differing only in case count as different.
    if (existing.name == command.name) fatal("command " + command.name + " registered twice");
  }
  commands_.push_back(std::move(command));
  return *this;
}

Registry& Registry::on_exit(ExitHook hook) {
  builder_.on_exit(std::move(hook));
  return *this;
}

Registry& Registry::on_setup(SetupStage stage, std::function<Result<void>(AppHandle& app)> step) {
  lifecycle_.add_setup_step({stage, std::move(step)});
  return *this;
}

Registry& Registry::on_exit_request(ExitStage stage, std::function<void(AppHandle& app)> step) {
  lifecycle_.add_exit_step({stage, std::move(step)});
  return *this;
}

Registry& Registry::on_main_page_event(MainPageListener listener) {
  lifecycle_.add_main_page_listener(std::move(listener));
  return *this;
}

Error invalid_argument(const Invocation& call, std::string_view key, std::string_view expected) {
  return make_error("invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected " +
                    std::string(expected));
}

}  // namespace qm::fw
