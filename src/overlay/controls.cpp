/*
 * Carries a named control from the native side to the page and waits for the page's answer.
 * dispatch_native_control checks the request, registers a sender under a fresh id and lets
 * run_control present a surface, record a gesture and run the script, as the control's row asks.
 * The calling task blocks on oneshot channels while window work is posted to the main thread, so
 * calling it from there would hold up the very jobs it waits for. Afterwards it removes what is
 * left under the id and, for a control with a surface, posts the job that confirms or resets the
 * panel.
 */
#include "overlay/controls.hpp"

#include <array>
#include <atomic>
#include <memory>

#include "config/window_labels.hpp"
#include "overlay/messages.hpp"
#include "overlay/origin.hpp"
#include "overlay/recording_gesture.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

namespace {

using std::chrono::seconds;

constexpr seconds ack_15{15};

// The surface decides whether a panel is presented first and the gesture whether one is recorded;
// the deadline covers only the wait for the page's acknowledgement, not those earlier steps.
constexpr std::array<ControlRow, 15> controls = {{
    {"tarn.show", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.chat.open", "chat", ack_15, RecordingGesture::None},
    {"tarn.voice.open", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.voice.show", "call", ack_15, RecordingGesture::None},
    {"tarn.voice.mute", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.voice.pause", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.voice.resume", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.voice.end", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.recording.setup", std::nullopt, seconds{190}, RecordingGesture::None},
    {"tarn.recording.start", std::nullopt, seconds{150}, RecordingGesture::Start},
    {"tarn.recording.pause", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.recording.resume", std::nullopt, ack_15, RecordingGesture::Resume},
    {"tarn.recording.stop", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.recording.dismiss", std::nullopt, ack_15, RecordingGesture::None},
    {"tarn.approvals.open", "approvals", ack_15, RecordingGesture::None},
}};

constexpr seconds present_deadline{3};

// Atomic because several tasks may dispatch controls at once, and each needs its own id.
std::atomic<std::uint64_t> control_counter{1};

// The present step: true once the surface is presented, else the failure text.
Result<void> present_surface(fw::AppHandle& app, State& state, const std::string& surface, const std::string& id) {
  // Must be set before the job is posted: present_overlay refuses an id that is not the pending
  // one.
  state.inner.lock()->pending_frame_id = id;

  auto [sender, receiver] = oneshot::channel<PresentAnswer>();
  // A shared pointer keeps the closure copyable while it holds the sender. The job moves the
  // sender out, so it can run only once.
  auto job_sender = std::make_shared<PresentSender>(std::move(sender));
  const bool posted = app.post_to_main([weak = app.weak_handle(), job_sender, surface, id] {
    if (auto handle = weak.lock()) present_overlay(*handle, std::move(*job_sender), surface, id);
  });

  Result<void> outcome;
  if (!posted) {
    outcome = make_error(messages::loop_ended);
  } else {
    auto waited = wait_for_present_result(app.os().clock(), receiver);
    // Nothing arrived: the deadline passed, or the job was dropped with its sender, for example
    // because the app handle was gone.
    if (!waited) {
      outcome = make_error(messages::frame_not_ready);
    } else if (const PresentAnswer& answer = *waited; !answer) {
      outcome = answer.error();
    } else if (!answer.value()) {
      // present_overlay answered false: another id was pending, or the state, window, monitor or
      // panel rectangle was not available.
      outcome = make_error(messages::presentation_changed);
    } else {
      return {};
    }
  }

  {
    auto inner = state.inner.lock();
    // Once the id is cleared, a job that has not started yet refuses to present. The comparison
    // protects the id of a newer control.
    if (inner->pending_frame_id == id) inner->pending_frame_id.reset();
  }
  (void)app.post_to_main([weak = app.weak_handle(), id] {
    // The job may have marked the frame as presented before it failed or answered too late, so the
    // window is given back if this id still holds it.
    if (auto handle = weak.lock()) reset_if_frame_owned(*handle, id);
  });
  return outcome;
}

Result<json::Value> await_ack(fw::AppHandle& app, oneshot::Receiver<json::Value> receiver, seconds deadline) {
  auto waited = wait_for_control_ack(app.os().clock(), receiver, deadline);
  if (!waited) return make_error(messages::not_confirmed);
  return std::move(*waited);
}

// Steps from the presentation to the acknowledgement; the caller finishes.
Result<json::Value> run_control(fw::AppHandle& app, State& state, fw::Window& main, const ControlRow& row,
                                const ControlInput& input, const std::string& id,
                                oneshot::Receiver<json::Value> ack) {
  // The order matters: a failed presentation or gesture returns before the page receives any
  // command.
  if (row.surface) {
    if (auto presented = present_surface(app, state, std::string(*row.surface), id); !presented) {
      return presented.error();
    }
  }
  if (row.gesture != RecordingGesture::None) {
    if (auto recorded = record_gesture_for_control(app, state, row.gesture, input, id); !recorded) {
      return recorded.error();
    }
  }
  // The time is taken here, after the presentation, so the command carries the moment of dispatch
  // and not that of the request.
  auto command = desktop_command(id, unix_time_ms(app.os().clock()), input);
  if (auto evaluated = main.eval(dispatch_script(command)); !evaluated) return evaluated.error();
  return await_ack(app, std::move(ack), row.ack_deadline);
}

bool is_ok_ack(const Result<json::Value>& outcome) {
  // Only a boolean true counts: a failure text, an answer that is not an object, or {"ok": 1}
  // leads to the panel being reset.
  if (!outcome) return false;
  const json::Value& ok = json::get(outcome.value(), "ok");
  return outcome.value().is_object() && ok.is_boolean() && ok.get<bool>();
}

}  // namespace

const ControlRow* find_control(std::string_view name) {
  for (const auto& row : controls) {
    // The pointer refers to the static table, so it stays valid for the whole run.
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string next_control_id() { return "native:" + std::to_string(control_counter.fetch_add(1)); }

json::Value desktop_command(const std::string& id, std::uint64_t at_ms, const ControlInput& input) {
  json::Value command = json::Value::object();
  command["version"] = 1;
  command["id"] = id;
  command["at"] = at_ms;
  command["command"] = input.command;
  command["sessionId"] = input.session_id ? json::Value(*input.session_id) : json::Value(nullptr);
  command["controllerEpoch"] = input.controller_epoch ? json::Value(*input.controller_epoch) : json::Value(nullptr);
  return command;
}

std::string dispatch_script(const json::Value& command) {
  auto text = json::write(command);
  // On a page without the function the script does nothing, and the control then ends when its
  // acknowledgement deadline runs out.
  return "window.__quillmarTarnNativeDispatch && window.__quillmarTarnNativeDispatch(" +
         (text ? text.value() : std::string("null")) + ");";
}

Result<json::Value> dispatch_native_control(fw::AppHandle& app, const ControlInput& input) {
  auto state = app.state().try_get<State>();
  auto main = app.get_window(config::main_window);
  if (!state || !main || !webview_has_trusted_origin(*main)) return make_error(messages::sign_in);
  const ControlRow* row = find_control(input.command);
  if (!row) return make_error(messages::unsupported_control);
  const std::string id = next_control_id();

  auto [sender, receiver] = oneshot::channel<json::Value>();
  {
    auto inner = state->inner.lock();
    // The limit is checked and the sender stored under one lock, so that parallel calls cannot
    // pass the limit together.
    if (inner->pending_acks.size() >= pending_ack_limit) return make_error(messages::busy);
    // Registered before the script runs, because the page may acknowledge at once.
    inner->pending_acks.insert_or_assign(id, std::move(sender));
  }

  auto outcome = run_control(app, *state, *main, *row, input, id, std::move(receiver));

  std::optional<AckSender> left;
  {
    auto inner = state->inner.lock();
    // The entry is still there when no acknowledgement took it, for instance after a deadline;
    // removing it frees its place under the limit.
    if (auto entry = inner->pending_acks.find(id); entry != inner->pending_acks.end()) {
      left.emplace(std::move(entry->second));
      inner->pending_acks.erase(entry);
    }
    // Clearing the pending id does not stop the job below, which also matches on
    // presented_frame_id alone.
    if (!outcome && inner->pending_frame_id == id) inner->pending_frame_id.reset();
  }
  left.reset();  // dropped outside the lock
  if (row->surface) {
    (void)app.post_to_main([weak = app.weak_handle(), id, ok = is_ok_ack(outcome)] {
      if (auto handle = weak.lock()) finish_presented_control(*handle, id, ok);
    });
  }
  // An acknowledgement that says ok is false is still returned as a value; only the panel treats
  // it as a failure.
  return outcome;
}

// The outer optional tells whether an answer came in time; the answer inside may itself be an
// error.
std::optional<PresentAnswer> wait_for_present_result(os::Clock& clock, oneshot::Receiver<PresentAnswer>& answer) {
  auto received = answer.recv_for(clock, present_deadline);
  if (!received) return std::nullopt;
  return std::move(received).value();
}

std::optional<json::Value> wait_for_control_ack(os::Clock& clock, oneshot::Receiver<json::Value>& ack,
                                                std::chrono::seconds deadline) {
  auto received = ack.recv_for(clock, deadline);
  if (!received) return std::nullopt;
  return std::move(received).value();
}

void finish_presented_control(fw::AppHandle& app, const std::string& id, bool ok) {
  auto state = app.state().try_get<State>();
  if (!state) return;
  {
    auto inner = state->inner.lock();
    // If a newer control is pending or has presented its own frame, this one neither confirms nor
    // resets it.
    if (!optional_id_matches(inner->presented_frame_id, inner->pending_frame_id, id)) return;
    if (ok) inner->chat_confirmed = true;
  }
  // The reset takes the same lock, so it is called only after the block above has released it.
  if (!ok) {
    reset_overlay_presentation(app);
    return;
  }
  // present_overlay shapes the window without showing it; it comes to the front here, once the
  // page has confirmed.
  if (auto main = app.get_window(config::main_window)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
}

void reset_if_frame_owned(fw::AppHandle& app, const std::string& id) {
  auto state = app.state().try_get<State>();
  if (!state) return;
  bool owned = false;
  {
    auto inner = state->inner.lock();
    // The result is kept in a variable so that the lock is free before the reset takes it again.
    owned = optional_id_matches(inner->presented_frame_id, inner->pending_frame_id, id);
  }
  if (owned) reset_overlay_presentation(app);
}

}  // namespace qm::overlay
