#include "framework/gtk/main_queue.hpp"

#include <cstdio>
#include <exception>

#include <glib.h>

namespace qm::fw::gtk_backend {

namespace {
using Holder = std::shared_ptr<MainQueue>;
void free_holder(gpointer holder) { std::unique_ptr<Holder> owned(static_cast<Holder*>(holder)); }
}  // namespace

bool MainQueue::post(std::function<void()> closure) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(closure));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) {
    // The source keeps the queue alive until it is dispatched or destroyed.
    auto holder = std::make_unique<Holder>(shared_from_this());
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainQueue::drain, holder.release(), free_holder);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  return true;
}

int MainQueue::drain(void* holder) {
  MainQueue& queue = **static_cast<Holder*>(holder);
  // A bounded batch per dispatch, so that a busy poster cannot starve input and drawing.
  for (int i = 0; i < 64; ++i) {
    if (!queue.run_next()) return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool MainQueue::run_next() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.empty()) {
      scheduled_ = false;
      return false;
    }
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  run_guarded("main-thread task", next);
  return true;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace qm::fw::gtk_backend
