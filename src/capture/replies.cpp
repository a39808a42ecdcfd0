/*
 * Carries answers and recording events from the app to the main page by evaluating scripts in its
 * window. An answer is stored in the request history and then sent without waiting for the page.
 * An event must be acknowledged: a worker thread posts the script to the main thread and waits on
 * a oneshot channel until the page's result arrives, the sender is dropped or the time runs out.
 * Both paths check the window's current URL before handing over anything.
 */
#include "capture/replies.hpp"

#include <chrono>
#include <memory>

#include "capture/messages.hpp"
#include "common/oneshot.hpp"
#include "common/utf8.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "os/os.hpp"

namespace qm::capture {

namespace {

constexpr auto event_wait = std::chrono::seconds(1);

// With `?.` the call does nothing on a page that has not defined the function.
std::string answer_script(const std::string& ack_json) {
  return "window.__quillmarTarnCaptureAck?.(" + ack_json + ");";
}

// Comparing with true turns a missing handler, or one that returns something else, into false.
std::string event_script(const std::string& packet_json) {
  return "(()=>{return window.__quillmarTarnCaptureEvent?.(" + packet_json + ")===true;})();";
}

}  // namespace

json::Value capture_ack(const Request& request, const Result<json::Value>& result) {
  json::Value ack{{"id", request.id}, {"actorId", request.actor_id}, {"ok", result.ok()}};
  if (result) {
    ack["value"] = result.value();
  } else {
    ack["message"] = first_characters(result.error().message, ack_message_max_chars);
  }
  return ack;
}

void send_capture_ack(fw::AppHandle& app, const Request& request, const Result<json::Value>& result) {
  json::Value ack = capture_ack(request, result);
  if (auto state = find_capture_state(app)) {
    // The lock is held only for the history update and is released before the script is evaluated.
    // A request without an entry still gets its answer sent.
    if (auto shared = state->shared->lock()) {
      auto& history = shared.value()->history;
      for (auto& entry : history) {
        if (entry.id == request.id) {
          entry.answer = ack;
          break;
        }
      }
    }
  }
  eval_capture_ack(app, ack);
}

// Where the page cannot be reached the answer is dropped without an error.
void eval_capture_ack(fw::AppHandle& app, const json::Value& ack) {
  if (!is_trusted_page_origin(app)) return;
  auto main = app.get_window(config::main_window);
  if (!main) return;
  auto text = json::write(ack);
  if (!text) return;
  (void)main->eval(answer_script(text.value()));
}

bool is_trusted_page_origin(fw::AppHandle& app) {
  auto main = app.get_window(config::main_window);
  return main && config::is_trusted_product_url(main->url());
}

Result<void> forward_capture_event(fw::AppHandle& app, const json::Value& packet) {
  auto main = app.get_window(config::main_window);
  if (!main || !is_trusted_page_origin(app)) return make_error(messages::original_main_unavailable);
  // The evaluation's answer comes on the main thread; waiting there would block it.
  if (app.is_main_thread()) return make_error(messages::original_event_consumer_unavailable);
  auto [sender, receiver] = oneshot::channel<bool>();
  auto text = json::write(packet);
  if (!text) return make_error(messages::native_packet_unavailable);
  // Measures the packet's JSON in bytes, without the script text around it.
  if (text.value().size() > event_packet_max_bytes) return make_error(messages::native_packet_bound);

  // Only the evaluation's callback may keep the sender: once it is gone the wait ends.
  auto slot = std::make_shared<oneshot::Sender<bool>>(std::move(sender));
  const bool handed = app.post_to_main([main, slot = std::move(slot), script = event_script(text.value())]() mutable {
    // A refused evaluation drops the sender, which the waiter sees at once.
    (void)main->eval_with_result(std::move(script), [slot = std::move(slot)](Result<std::string> result) {
      (void)slot->send(capture_event_taken(result));
    });
  });
  if (!handed) return make_error(messages::original_event_consumer_unavailable);

  // A timeout and a dropped sender end in the same error. A timeout does not cancel the posted
  // script, so the page may still receive a packet that is reported here as failed.
  auto answer = receiver.recv_for(app.os().clock(), event_wait);
  if (answer && answer.value()) return {};
  return make_error(messages::main_audio_acknowledgement_unavailable);
}

bool capture_event_taken(const Result<std::string>& result_json) {
  if (!result_json) return false;
  auto value = json::read(result_json.value());
  if (!value) return false;
  // The result may arrive as JSON inside a JSON string. One layer is unwrapped: "true" in quotes
  // reads as a string, and reading that string gives the boolean.
  if (value.value().is_string()) {
    value = json::read(value.value().get<std::string>());
    if (!value) return false;
  }
  return value.value().is_boolean() && value.value().get<bool>();
}

EventSink make_event_sink(fw::AppHandle& app) {
  // The weak handle keeps a stored sink from holding the app alive; once the app is gone, packets
  // get an error.
  return [weak = app.weak_handle()](const json::Value& packet) -> Result<void> {
    auto app = weak.lock();
    if (!app) return make_error(messages::original_main_unavailable);
    return forward_capture_event(*app, packet);
  };
}

}  // namespace qm::capture
