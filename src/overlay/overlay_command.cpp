/*
 * Answers requests from the overlay page. The argument is decoded first, then the caller is
 * checked, then the command name picks a path: the stored snapshot, a new window size, the answer
 * to a pending recording set-up, or the native control dispatcher for everything else. These paths
 * share the State, which is locked just long enough to copy values in or out. Window changes are
 * posted to the main thread, as this code runs off it.
 */
#include "overlay/overlay_command.hpp"

#include <cmath>

#include "capture/capture.hpp"
#include "capture/messages.hpp"
#include "config/window_labels.hpp"
#include "framework/registry.hpp"
#include "overlay/controls.hpp"
#include "overlay/messages.hpp"
#include "overlay/origin.hpp"
#include "overlay/overlay_input.hpp"
#include "overlay/overlay_placement.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

namespace {

constexpr double min_width = 200, max_width = 640;
constexpr double min_height = 56, max_height = 720;

// Both ends are allowed: for a width, 200 and 640 pass and 199.5 does not. A missing value fails
// too, so a resize must give both width and height.
bool within(const std::optional<double>& value, double low, double high) {
  return value && std::isfinite(*value) && *value >= low && *value <= high;
}

// Window label, page address and input version must all hold; a version of 2 gets the same refusal
// as a foreign page.
bool is_overlay_caller(const fw::Invocation& call, const OverlayInput& input) {
  return call.window && call.window->label() == config::overlay_window && is_overlay_page_address(call.caller_url) &&
         input.version == 1;
}

Result<json::Value> snapshot_reply(State& state) {
  // Stays null when nothing is stored, so the reply still has ok true with a null snapshot.
  json::Value snapshot;
  {
    auto inner = state.inner.lock();
    if (inner->snapshot) snapshot = *inner->snapshot;
  }
  return json::Value{{"ok", true}, {"snapshot", std::move(snapshot)}};
}

Result<json::Value> resize(fw::AppHandle& app, State& state, const OverlayInput& input) {
  if (!within(input.width, min_width, max_width)) return make_error(messages::invalid_width);
  if (!within(input.height, min_height, max_height)) return make_error(messages::invalid_height);
  {
    // Both sizes are stored under one lock, so a relayout never pairs a new width with an old
    // height.
    auto inner = state.inner.lock();
    inner->requested_width = *input.width;
    inner->requested_height = *input.height;
  }
  (void)app.post_to_main([weak = app.weak_handle()] {
    if (auto handle = weak.lock()) relayout_on_main_thread(*handle);
  });
  // Means the size was accepted and stored; the window itself may be moved later, and a failed
  // placement is not reported here.
  return json::Value{{"ok", true}};
}

// Cancelling passes the same checks as choosing, so a page showing an old set-up cannot end a
// newer one with a different id.
Result<json::Value> answer_setup(fw::AppHandle& app, State& state, const OverlayInput& input, bool cancel) {
  if (!input.request_id) return make_error(messages::choose_recording_setup);
  if (!input.actor_id) return make_error(messages::setup_account_required);
  auto setup = capture::pending_setup_view(app);
  if (!setup) return make_error(capture::messages::recording_setup_expired);
  // Copied in one statement, which releases the lock before the capture calls below.
  const std::optional<std::string> page_actor = state.inner.lock()->actor_id;
  if (!setup_answer_matches(*setup, *input.request_id, *input.actor_id, page_actor)) {
    return make_error(messages::setup_account_changed);
  }
  if (cancel) {
    // Without consent the set-up ends; the refusal that comes back says so.
    (void)capture::prepare_recording_setup(app, *input.request_id, *input.actor_id, std::nullopt, false);
    return json::Value{{"cancelled", true}, {"ok", true}};
  }
  // A missing optIn counts as no consent, the same as false.
  auto chosen =
      capture::prepare_recording_setup(app, *input.request_id, *input.actor_id, input.project_id, input.opt_in == true);
  if (!chosen) return chosen.error();
  return json::Value{{"ok", true}};
}

}  // namespace

bool setup_answer_matches(const json::Value& setup, const std::string& request_id, const std::string& actor_id,
                          const std::optional<std::string>& page_actor) {
  const std::string* id = json::get_string(setup, "id");
  const std::string* setup_actor = json::get_string(setup, "actorId");
  // All three values must be there and agree: a set-up for account "a", answered as "a", is still
  // refused if the main page now reports "b" or no account.
  return id && *id == request_id && setup_actor && *setup_actor == actor_id && page_actor && *page_actor == actor_id;
}

Result<json::Value> overlay_command(fw::AppHandle& app, const fw::Invocation& call) {
  // Decoding has to come before the caller check, which reads the decoded version.
  if (!call.args.is_object() || !call.args.contains("input")) return fw::invalid_argument(call, "input", "struct Input");
  auto decoded = decode_overlay_input(json::get(call.args, "input"));
  if (!decoded) return fw::invalid_argument(call, "input", "struct Input: " + decoded.error().message);
  const OverlayInput& input = decoded.value();
  if (!is_overlay_caller(call, input)) return make_error(messages::overlay_caller);
  // Setup manages the State before the overlay window exists.
  auto state = app.state().try_get<State>();
  if (!state) return make_error(messages::sign_in);

  if (input.command == "snapshot") return snapshot_reply(*state);
  if (input.command == "window.resize") return resize(app, *state, input);
  if (input.command == "recording.setup.choose" || input.command == "recording.setup.cancel") {
    return answer_setup(app, *state, input, input.command == "recording.setup.cancel");
  }
  // A command name not matched above goes on unchanged, with its session and epoch if given.
  return dispatch_native_control(app, ControlInput{input.command, input.session_id, input.controller_epoch});
}

// Drops the result so that a posted job, which has nobody to report to, can call it.
void relayout_on_main_thread(fw::AppHandle& app) { (void)relayout_from_presentation(app); }

}  // namespace qm::overlay
