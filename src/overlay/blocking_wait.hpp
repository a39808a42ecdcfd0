// Runs a wait as a blocking task of the runtime and waits for its outcome
// from the calling task, so that no runtime worker and never the main thread
// holds the wait itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/oneshot.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "overlay/messages.hpp"

namespace qm::overlay {

// Beyond the blocking task's own deadline, what the caller allows it to
// deliver its outcome in.
inline constexpr std::chrono::seconds blocking_grace{5};

// `wait` must end by itself within `bound`, measured on the OS clock.
template <class T>
Result<T> on_blocking_task(fw::AppHandle& app, std::chrono::seconds bound, std::function<T()> wait) {
  auto [sender, receiver] = oneshot::channel<T>();
  auto shared_sender = std::make_shared<oneshot::Sender<T>>(std::move(sender));
  app.runtime().spawn_blocking([shared_sender, wait = std::move(wait)] { shared_sender->send(wait()); });
  auto os = app.shared_os();
  auto outcome = receiver.recv_for(os->clock(), bound + blocking_grace);
  if (!outcome) return make_error(messages::blocking_task_failed);
  return std::move(outcome).value();
}

}  // namespace qm::overlay
