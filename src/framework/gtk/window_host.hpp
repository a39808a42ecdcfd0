// What a window needs of the application that owns it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/app_core.hpp"
#include "framework/geometry.hpp"

namespace qm::fw::gtk_backend {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool on_main_thread() const = 0;
  // post_to_main: false once the loop has ended.
  virtual bool post(std::function<void()> closure) = 0;
  virtual std::optional<Monitor> fallback_monitor() const = 0;
  // Main thread.
  virtual void window_close_requested(const std::string& label) = 0;
  virtual void window_destroyed(const std::string& label) = 0;
  // Main thread: the bridge's gate for a call's envelope, then the admitted
  // call with its arguments; `reply` runs on the main thread.
  virtual Result<AdmittedCall> admit_page_call(const PageCallEnvelope& envelope) = 0;
  virtual void run_page_call(AdmittedCall call, std::string args, PageReply reply) = 0;
};

}  // namespace qm::fw::gtk_backend
