// The task runtime: asynchronous commands and long blocking waits.
#pragma once

#include <functional>
#include <memory>

namespace qm::fw {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // An asynchronous command body. Exceptions thrown by the task are caught and dropped.
  void spawn(std::function<void()> task);
  // A long wait. The pool grows on demand, so any number of waits can be pending.
  void spawn_blocking(std::function<void()> task);

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;  // workers keep it alive past the runtime
};

}  // namespace qm::fw
