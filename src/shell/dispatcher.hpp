// The native command dispatcher: the program's five commands by exact name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "file_viewer/file_state.hpp"
#include "framework/app.hpp"

namespace qm::shell {

using CommandResult = Result<nlohmann::json>;
using WindowPtr = std::shared_ptr<fw::Window>;

// The command bodies, one per command, owned by their subsystems.
struct CommandBodies {
  std::function<CommandResult(fw::AppHandle&, const WindowPtr&)> chat_present;
  std::function<CommandResult(fw::AppHandle&, const WindowPtr&, const nlohmann::json& input)> overlay_command;
  std::function<CommandResult(const WindowPtr&)> file_viewer_status;
  std::function<CommandResult(const WindowPtr&, file_viewer::FileState&, const std::string& request_id)>
      file_viewer_retire;
  std::function<CommandResult(fw::AppHandle&, const WindowPtr&, file_viewer::FileState&,
                              const nlohmann::json& payload)>
      file_viewer_perform;
};

// The bodies of this build. Subsystems not built yet answer a clear error.
CommandBodies program_command_bodies();

// Returns false (not handled) for any name but the five. Status and retire run
// at once; the other three run as tasks of the runtime.
bool invoke_handler(fw::AppHandle& app, fw::Invocation& invocation, const CommandBodies& bodies);

}  // namespace qm::shell
