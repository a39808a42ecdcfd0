/*
 * Runs a repeating exchange with window `main` from a background thread. A cycle draws a revision,
 * computes the two flags under the state's lock, sends them as JSON text to the page's script and
 * returns without waiting for the answer. The answer comes later on the main thread, where it is
 * unwrapped, decoded and applied under the revision drawn before the call, so a late answer cannot
 * replace a newer one. Answers that fail or do not parse are dropped, and the next cycle asks
 * again.
 */
#include "overlay/presentation_exchange.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/guarded.hpp"
#include "config/window_labels.hpp"
#include "os/thread.hpp"
#include "overlay/origin.hpp"
#include "overlay/page_state.hpp"
#include "overlay/visibility.hpp"

namespace qm::overlay {

namespace {

bool answered_true(const Result<bool>& answer) { return answer.ok() && answer.value(); }

// The call's answer, which comes on the main thread.
void on_page_state_result(fw::AppHandle& app, std::uint64_t revision, const Result<std::string>& result) {
  if (!result) return;
  auto value = page_state_from_completion(result.value());
  if (!value) return;
  apply_page_state(app, decode_page_assistant_state(*value), revision);
}

}  // namespace

PresentationFlags presentation_flags(OverlayInner& inner, const fw::Window& main, const fw::Window* overlay) {
  const bool overlay_focused = overlay && answered_true(overlay->is_focused());
  bool main_front = !inner.saved_main_frame && answered_true(main.is_visible());
  if (main_front) {
    // A failed query counts against the window: only a definite "not minimized" keeps it in front.
    auto minimized = main.is_minimized();
    main_front = minimized.ok() && !minimized.value();
  }
  // `inner.main_front` still holds the previous cycle's value here. Focus moving from `main` to
  // the overlay therefore keeps the flag true, while focus reaching the overlay from another
  // application leaves it false.
  main_front = main_front && (answered_true(main.is_focused()) || (inner.main_front && overlay_focused));
  // Stored before the return because is_not_call reads it; stored later, nativeVisible would
  // follow the previous cycle's value.
  inner.main_front = main_front;
  return {main_front, is_not_call(inner) && (is_visible_mode(inner) || inner.overlay_wanted)};
}

json::Value native_presentation(std::uint64_t revision, const std::string& window_lifetime,
                                const PresentationFlags& flags) {
  return {{"version", 1},
          {"revision", revision},
          {"windowLifetime", window_lifetime},
          {"mainFront", flags.main_front},
          {"nativeVisible", flags.native_visible}};
}

const std::string& presentation_body() {
  // The page writes its read as JSON text itself and answers false when that
  // text is longer than the bound could ever allow (each UTF-16 unit is at
  // least one byte), so no more than the bound crosses to this process or is
  // converted on its main thread. The presentation comes as the argument's
  // JSON text, so the body is the same text every cycle.
  static const std::string body =
      "window.__quillmarTarnNativePresentation?.(JSON.parse(argument));"
      "const read=window.__quillmarTarnNativeRead?window.__quillmarTarnNativeRead():null;"
      "const text=JSON.stringify(read===undefined?null:read);"
      "return typeof text===\"string\"&&text.length<=" + std::to_string(page_state_limit) + "?text:false;";
  return body;
}

std::optional<json::Value> parse_page_state(std::string_view text) {
  // The limit counts bytes, the page's own check UTF-16 units: 40000 "é" pass there but take 80000
  // bytes and are dropped here.
  if (text.size() > page_state_limit) return std::nullopt;
  auto value = json::read(text);
  if (!value) return std::nullopt;
  if (!value.value().is_string()) return std::move(value).value();
  // A string is unwrapped once: the text "{}" in JSON quotes gives an empty object, and a string
  // inside that string stays a string.
  auto inner = json::read(value.value().get_ref<const std::string&>());
  if (!inner) return std::nullopt;
  return std::move(inner).value();
}

std::optional<json::Value> page_state_from_completion(std::string_view completion) {
  auto answer = json::read(completion);
  if (!answer || !answer.value().is_string()) return std::nullopt;
  return parse_page_state(answer.value().get_ref<const std::string&>());
}

bool presentation_cycle(fw::AppHandle& app, State& state) {
  auto main = app.get_window(config::main_window);
  if (!main) {
    state.presentation_stop.request_stop();
    return false;
  }
  if (!webview_has_trusted_origin(*main)) return true;
  const std::uint64_t revision = state.next_revision();
  auto overlay = app.get_window(config::overlay_window);
  json::Value presentation;
  {
    // This block releases the lock before the script call below.
    auto inner = state.inner.lock();
    presentation = native_presentation(revision, state.window_lifetime, presentation_flags(*inner, *main, overlay.get()));
  }
  auto text = json::write(presentation);
  if (!text) return true;
  (void)main->call_with_result(presentation_body(), std::move(text).value(),
                               [weak = app.weak_handle(), revision](Result<std::string> result) {
                                 if (auto handle = weak.lock()) on_page_state_result(*handle, revision, result);
                               });
  return true;
}

void start_presentation_thread(fw::AppHandle& app, std::shared_ptr<State> state) {
  // The OS layer is held strongly because the sleep uses its clock after the application handle is
  // released.
  auto body = [weak = app.weak_handle(), os = app.shared_os(), weak_state = std::weak_ptr<State>(state),
               stop = state->presentation_stop.get_token()] {
    while (!stop.stop_requested()) {
      {
        // Strong references last for this block only. Held through the sleep, they would keep the
        // state alive and so delay the destructor that requests the stop.
        auto handle = weak.lock();
        auto state = weak_state.lock();
        if (!handle || !state) return;
        run_guarded("presentation cycle", [&] { (void)presentation_cycle(*handle, *state); });
      }
      (void)os->clock().sleep_until(deadline_after(os->clock(), presentation_period), stop);
    }
  };
  auto started = os::Thread::start({"qm-presentation"}, std::move(body));
  if (!started) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
  started.value().detach();
}

}  // namespace qm::overlay
