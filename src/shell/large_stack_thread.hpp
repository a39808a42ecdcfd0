// Runs one function on a thread of its own with a given stack size and waits for it.
#pragma once

#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace qm::shell {

inline constexpr std::size_t context_stack_size = 8u * 1024u * 1024u;

// Blocks until `body` has finished. A body that throws gives an error; a thread
// that cannot be created is fatal ("unable to create thread with 8MiB stack").
Result<void> run_on_large_stack(std::size_t stack_size, std::function<void()> body);

}  // namespace qm::shell
