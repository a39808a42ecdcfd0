#include "shell/large_stack_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "os/thread.hpp"
#include "shell/messages.hpp"

namespace qm::shell {

Result<void> run_on_large_stack(std::size_t stack_size, std::function<void()> body) {
  std::optional<std::string> failure;
  auto thread = os::Thread::start({"qm-context", stack_size}, [&] {
    try {
      body();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = messages::unknown_failure;
    }
  });
  if (!thread) {
    std::fprintf(stderr, "%s%s\n", messages::large_stack_unavailable_line, thread.error().message.c_str());
    std::abort();
  }
  // The body is the build of constants: it ends, so this join is bounded by it.
  thread.value().join();
  if (failure) return make_error(*failure);
  return {};
}

}  // namespace qm::shell
