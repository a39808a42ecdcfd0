#include "shell/dispatcher.hpp"

#include <algorithm>
#include <iterator>

#include "common/json.hpp"
#include "file_viewer/native_file_viewer.hpp"

namespace qm::shell {

namespace {

Error argument_error(const std::string& command, const char* key, const char* expected) {
  return make_error("invalid args `" + std::string(key) + "` for command `" + command + "`: expected " + expected);
}

Error state_error() { return make_error("state not managed for the file viewer"); }

CommandResult not_built(const char* command) {
  return make_error(std::string(command) + " is not available in this build.");
}

// Runs `body` as a task and sends its outcome; the dispatcher keeps no handle.
void run_as_task(fw::AppHandle& app, fw::Invocation& invocation,
                 std::function<CommandResult(fw::AppHandle&, fw::Invocation&)> body) {
  auto handle = app.shared_from_this();
  app.runtime().spawn([handle, invocation = std::move(invocation), body = std::move(body)]() mutable {
    CommandResult outcome = make_error("the command ended without an answer");
    try {
      outcome = body(*handle, invocation);
    } catch (const std::exception& e) {
      outcome = make_error(e.what());
    }
    invocation.reply(std::move(outcome));
  });
}

}  // namespace

CommandBodies program_command_bodies() {
  CommandBodies bodies;
  bodies.chat_present = [](fw::AppHandle&, const WindowPtr&) { return not_built("tarn_chat_present"); };
  bodies.overlay_command = [](fw::AppHandle&, const WindowPtr&, const nlohmann::json&) {
    return not_built("tarn_overlay_command");
  };
  bodies.file_viewer_status = file_viewer::status_command;
  bodies.file_viewer_retire = file_viewer::retire_command;
  bodies.file_viewer_perform = file_viewer::perform_command;
  return bodies;
}

bool invoke_handler(fw::AppHandle& app, fw::Invocation& invocation, const CommandBodies& bodies) {
  const std::string& name = invocation.command;
  static const char* const names[] = {"tarn_chat_present", "tarn_overlay_command", "tarn_file_viewer_status",
                                      "tarn_file_viewer_retire", "tarn_file_viewer_perform"};
  if (std::find(std::begin(names), std::end(names), name) == std::end(names)) return false;
  if (!invocation.window) {
    invocation.reply(make_error("the calling window is not a window's web view"));
    return true;
  }

  if (name == "tarn_file_viewer_status") {
    invocation.reply(bodies.file_viewer_status(invocation.window));
    return true;
  }
  if (name == "tarn_file_viewer_retire") {
    auto state = app.state().try_get<file_viewer::FileState>();
    if (!state) {
      invocation.reply(state_error());
      return true;
    }
    const std::string* request_id = json::get_string(invocation.args, "requestId");
    if (!request_id) {
      invocation.reply(argument_error(name, "requestId", "a string"));
      return true;
    }
    invocation.reply(bodies.file_viewer_retire(invocation.window, *state, *request_id));
    return true;
  }
  if (name == "tarn_chat_present") {
    run_as_task(app, invocation, [body = bodies.chat_present](fw::AppHandle& a, fw::Invocation& call) {
      return body(a, call.window);
    });
    return true;
  }
  if (name == "tarn_overlay_command") {
    run_as_task(app, invocation, [body = bodies.overlay_command](fw::AppHandle& a, fw::Invocation& call) {
      if (!call.args.is_object() || !call.args.contains("input")) {
        return CommandResult(argument_error(call.command, "input", "a value"));
      }
      return body(a, call.window, call.args["input"]);
    });
    return true;
  }
  if (name == "tarn_file_viewer_perform") {
    run_as_task(app, invocation, [body = bodies.file_viewer_perform](fw::AppHandle& a, fw::Invocation& call) {
      auto state = a.state().try_get<file_viewer::FileState>();
      if (!state) return CommandResult(state_error());
      if (!call.args.is_object() || !call.args.contains("payload")) {
        return CommandResult(argument_error(call.command, "payload", "struct Payload"));
      }
      return body(a, call.window, *state, call.args["payload"]);
    });
    return true;
  }
  return false;
}

}  // namespace qm::shell
