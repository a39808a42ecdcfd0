// Script evaluation in one webview. WebKit completes evaluations in the order
// they were issued; the callbacks wait here, keyed by ticket, so that closing
// the webview can drop them uncalled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/gtk/gobject_ptr.hpp"
#include "framework/window.hpp"

namespace qm::fw::gtk_backend {

// The JSON text of a completion value: undefined gives "null".
Result<std::string> completion_json(JSCValue* value);

class ScriptEvaluator {
 public:
  ScriptEvaluator();
  ScriptEvaluator(const ScriptEvaluator&) = delete;
  ScriptEvaluator& operator=(const ScriptEvaluator&) = delete;

  // Main thread. An empty callback discards the outcome. `world`: a script
  // world's name; null for the page's main world.
  void evaluate(WebKitWebView* view, const std::string& script, EvalCallback callback, const char* world = nullptr);
  // Main thread, in the page's main world: `body` as a function of the one
  // parameter `argument`, which holds the given text.
  void call(WebKitWebView* view, const std::string& body, const std::string& argument, EvalCallback callback);
  // Main thread: cancels what is in flight; its callbacks are destroyed uncalled.
  void shut_down();

 private:
  struct Waiting {
    std::uint64_t next_ticket = 0;
    std::map<std::uint64_t, EvalCallback> callbacks;
  };
  struct Ticket {
    std::weak_ptr<Waiting> waiting;
    std::uint64_t id = 0;
  };
  gpointer ticket_for(EvalCallback callback);
  static void finished(GObject* source, GAsyncResult* result, gpointer ticket);
  static void called(GObject* source, GAsyncResult* result, gpointer ticket);
  static void deliver(gpointer ticket, JSCValue* value, GError* error);

  std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace qm::fw::gtk_backend
