#include "shell/dispatcher.hpp"

#include <exception>

#include "shell/messages.hpp"

namespace qm::shell {

namespace {

using Body = decltype(fw::Command::body);

Result<nlohmann::json> run_body(const Body& body, fw::AppHandle& app, const fw::Invocation& call) {
  try {
    return body(app, call);
  } catch (const std::exception& e) {
    return make_error(e.what());
  } catch (...) {
    return make_error(messages::command_failed_text);
  }
}

// The runtime's tasks must be copyable; the call (and with it its reply) is
// shared by the task alone, so a task that never runs still answers.
void run_as_task(fw::AppHandle& app, fw::Invocation& invocation, const Body& body) {
  auto call = std::make_shared<fw::Invocation>(std::move(invocation));
  app.runtime().spawn([weak = app.weak_from_this(), call, body] {
    auto handle = weak.lock();
    if (!handle) return;  // the reply answers as it goes
    call->reply(run_body(body, *handle, *call));
  });
}

}  // namespace

Dispatcher::Dispatcher(const std::vector<fw::Command>& commands) {
  for (const auto& command : commands) commands_.emplace(command.name, command);
}

bool Dispatcher::dispatch(fw::AppHandle& app, fw::Invocation& invocation) const {
  auto found = commands_.find(invocation.command);
  if (found == commands_.end()) return false;
  if (!invocation.window) {
    invocation.reply(make_error(messages::caller_not_a_webview));
    return true;
  }
  const fw::Command& command = found->second;
  if (command.run_on == fw::RunOn::Task) {
    run_as_task(app, invocation, command.body);
  } else {
    invocation.reply(run_body(command.body, app, invocation));
  }
  return true;
}

fw::InvokeHandler make_invoke_handler(const std::vector<fw::Command>& commands) {
  auto dispatcher = std::make_shared<const Dispatcher>(commands);
  return [dispatcher](fw::AppHandle& app, fw::Invocation& invocation) { return dispatcher->dispatch(app, invocation); };
}

}  // namespace qm::shell
