/*
 * Runs the context build on its own large-stack thread and treats a failed build as the end of the
 * process.
 */
#include "shell/context_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "shell/large_stack_thread.hpp"
#include "shell/messages.hpp"

namespace qm::shell {

fw::Context build_context_thread(std::function<fw::Context()> build) {
  std::optional<fw::Context> context;
  // The call blocks until the build ends, so filling the local `context` by reference is sound.
  auto built = run_on_large_stack(context_stack_size, [&] { context = build(); });
  if (!built || !context) {
    std::fprintf(stderr, "%s%s\n", messages::context_failed_line,
                 built ? messages::no_context : built.error().message.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*context);
}

}  // namespace qm::shell
