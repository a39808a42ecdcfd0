/*
 * Runs scripts in a webview and hands each result, as JSON text or an error, to its callback.
 * evaluate() and call() store the callback in a shared map under a new number and give WebKit a
 * heap-allocated ticket with that number; finished() or called() fetches the result, and deliver()
 * trades the ticket for the callback. The ticket refers only weakly to the map, so an outcome that
 * arrives after shut_down() or after the evaluator is gone finds nothing to call.
 */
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
  // The text belongs to the exception, so it is copied before the exception is cleared. Left in
  // place, the exception would stay on the context and could be taken for that of a later
  // conversion.
  std::string message = exception && jsc_exception_get_message(exception)
                            ? jsc_exception_get_message(exception)
                            : "The result cannot be written as JSON";
  if (context) jsc_context_clear_exception(context);
  return make_error(message);
}

ScriptEvaluator::ScriptEvaluator() : cancellable_(adopt(g_cancellable_new())) {}

gpointer ScriptEvaluator::ticket_for(EvalCallback callback) {
  const std::uint64_t id = ++waiting_->next_ticket;
  waiting_->callbacks.emplace(id, std::move(callback));
  // GIO calls back exactly once, later, on this thread's main context; `deliver` takes the ticket back.
  return std::make_unique<Ticket>(Ticket{waiting_, id}).release();
}

void ScriptEvaluator::evaluate(WebKitWebView* view, const std::string& script, EvalCallback callback,
                               const char* world) {
  // Without a callback no ticket is made and WebKit has nobody to report to; the shared
  // cancellable still covers the script.
  if (!callback) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                        cancellable_.get(), nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                      cancellable_.get(), &ScriptEvaluator::finished, ticket_for(std::move(callback)));
}

void ScriptEvaluator::call(WebKitWebView* view, const std::string& body, const std::string& argument,
                           EvalCallback callback) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "argument", g_variant_new_string(argument.c_str()));
  // The floating dictionary is taken over by the call.
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, cancellable_.get(),
                                                 &ScriptEvaluator::called, ticket_for(std::move(callback)));
}

void ScriptEvaluator::finished(GObject* source, GAsyncResult* result, gpointer raw_ticket) {
  ErrorSlot error;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  deliver(raw_ticket, value.get(), error.get());
}

void ScriptEvaluator::called(GObject* source, GAsyncResult* result, gpointer raw_ticket) {
  ErrorSlot error;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  deliver(raw_ticket, value.get(), error.get());
}

void ScriptEvaluator::deliver(gpointer raw_ticket, JSCValue* value, GError* error) {
  std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(raw_ticket));
  run_guarded("script result callback", [&] {
    auto waiting = ticket->waiting.lock();
    if (!waiting) return;
    auto it = waiting->callbacks.find(ticket->id);
    if (it == waiting->callbacks.end()) return;
    // Moved out and erased before the call, since the callback may itself evaluate or shut down
    // and so change the map.
    EvalCallback callback = std::move(it->second);
    waiting->callbacks.erase(it);
    // A cancelled evaluation ends silently: its callback is destroyed, not called with an error.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    callback(error ? Result<std::string>(make_error(error->message)) : completion_json(value));
  });
}

void ScriptEvaluator::shut_down() {
  g_cancellable_cancel(cancellable_.get());
  // Swapped out first, so that destructors of captured objects run when the shared map is already
  // empty. The cancellable is not reset and stays cancelled.
  std::map<std::uint64_t, EvalCallback> dropped;
  dropped.swap(waiting_->callbacks);
}

}  // namespace qm::fw::gtk_backend
