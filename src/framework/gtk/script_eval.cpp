#include "framework/gtk/script_eval.hpp"

#include "framework/gtk/main_queue.hpp"

namespace qm::fw::gtk_backend {

Result<std::string> completion_json(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return std::string("null");
  GCharPtr json(jsc_value_to_json(value, 0));
  if (json) return std::string(json.get());
  // Values JSON cannot carry (a BigInt, a symbol) leave an exception behind.
  JSCContext* context = jsc_value_get_context(value);
  JSCException* exception = context ? jsc_context_get_exception(context) : nullptr;
  std::string message = exception && jsc_exception_get_message(exception)
                            ? jsc_exception_get_message(exception)
                            : "The result cannot be written as JSON";
  if (context) jsc_context_clear_exception(context);
  return make_error(message);
}

ScriptEvaluator::ScriptEvaluator() : cancellable_(adopt(g_cancellable_new())) {}

void ScriptEvaluator::evaluate(WebKitWebView* view, const std::string& script, EvalCallback callback,
                               const char* world) {
  if (!callback) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                        cancellable_.get(), nullptr, nullptr);
    return;
  }
  const std::uint64_t id = ++waiting_->next_ticket;
  waiting_->callbacks.emplace(id, std::move(callback));
  auto ticket = std::make_unique<Ticket>(Ticket{waiting_, id});
  // GIO calls `finished` exactly once, later, on this thread's main context; it takes the ticket back.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                      cancellable_.get(), &ScriptEvaluator::finished, ticket.release());
}

void ScriptEvaluator::finished(GObject* source, GAsyncResult* result, gpointer raw_ticket) {
  std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(raw_ticket));
  ErrorSlot error;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  run_guarded("script result callback", [&] {
    auto waiting = ticket->waiting.lock();
    if (!waiting) return;
    auto it = waiting->callbacks.find(ticket->id);
    if (it == waiting->callbacks.end()) return;
    EvalCallback callback = std::move(it->second);
    waiting->callbacks.erase(it);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    callback(error ? Result<std::string>(make_error(error.get()->message)) : completion_json(value.get()));
  });
}

void ScriptEvaluator::shut_down() {
  g_cancellable_cancel(cancellable_.get());
  std::map<std::uint64_t, EvalCallback> dropped;
  dropped.swap(waiting_->callbacks);
}

}  // namespace qm::fw::gtk_backend
