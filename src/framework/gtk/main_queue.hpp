// Closures handed to the main thread from other threads: a FIFO queue drained
// by an idle source on the default main context.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/guarded.hpp"

namespace qm::fw::gtk_backend {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Any thread. false once closed; the closure is then dropped.
  bool post(std::function<void()> closure);
  // Main thread, once the loop has ended: what is still queued is dropped
  // uncalled and later posts fail.
  void close();
  bool closed() const;

 private:
  static int drain(void* holder);
  bool run_next();

  mutable std::mutex mutex_;  // leaf lock: never held while a closure runs
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

using qm::run_guarded;

}  // namespace qm::fw::gtk_backend
