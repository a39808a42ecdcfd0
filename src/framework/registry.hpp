// What a subsystem adds to the program through its one register function:
// managed state, commands, exit hooks and its steps of the program's
// lifecycle. The shell builds the dispatcher and the access table from what
// was added, and runs the lifecycle's stages.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "framework/access.hpp"
#include "framework/app.hpp"
#include "framework/exit.hpp"
#include "framework/lifecycle.hpp"

namespace qm::fw {

// Where a command's body runs: on the main thread before the call is answered,
// or as a task of the runtime.
enum class RunOn { Main, Task };

struct Command {
  std::string name;  // matched exactly
  // Its rows of the access table, in the order they are checked.
  std::vector<AccessEntry> access;
  RunOn run_on = RunOn::Main;
  // Reads its own arguments; an error's text is what the page receives.
  std::function<Result<nlohmann::json>(AppHandle& app, const Invocation& call)> body;
};

class Registry {
 public:
  explicit Registry(AppBuilder& builder) : builder_(builder) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  template <class T>
  Registry& manage(std::shared_ptr<T> value) {
    builder_.manage(std::move(value));
    return *this;
  }
  // A name added twice is a programming error and fatal.
  Registry& add_command(Command command);
  Registry& on_exit(ExitHook hook);
  Registry& on_setup(SetupStage stage, std::function<Result<void>(AppHandle& app)> step);
  // A step of every exit request, before the exit hooks run.
  Registry& on_exit_request(ExitStage stage, std::function<void(AppHandle& app)> step);
  Registry& on_main_page_event(MainPageListener listener);

  const std::vector<Command>& commands() const { return commands_; }
  const Lifecycle& lifecycle() const { return lifecycle_; }

 private:
  AppBuilder& builder_;
  std::vector<Command> commands_;
  Lifecycle lifecycle_;
};

// The framework's wording for an argument the command cannot read.
Error invalid_argument(const Invocation& call, std::string_view key, std::string_view expected);

}  // namespace qm::fw
