// The task runtime: asynchronous commands and long blocking waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "os/os.hpp"

namespace qm::fw {

class Runtime {
 public:
  // How long the end of the loop waits for tasks still running.
  static constexpr std::chrono::seconds drain_bound{2};

  Runtime();
  // Stops taking tasks, as drain() does, without waiting.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // An asynchronous command body or a long wait: the pool grows on demand, so
  // any number of waits can be pending. Exceptions thrown by the task are
  // caught and dropped. Once the runtime has stopped, the task is destroyed
  // unrun at once.
  void spawn(std::function<void()> task);

  // Stops taking tasks: queued ones and every later one are destroyed unrun.
  // Then waits up to `bound` (on `clock`) for the running ones; returns how
  // many still run. Workers past the bound go on detached, on their own.
  std::size_t drain(os::Clock& clock, os::Duration bound);

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;  // workers keep it alive past the runtime
};

}  // namespace qm::fw
