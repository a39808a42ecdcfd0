// The 750 ms exchange with the page in window `main`: each cycle hands the page
// the native presentation and reads back its assistant state, which the main
// thread then applies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/app.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

inline constexpr std::chrono::milliseconds presentation_period{750};
inline constexpr std::size_t page_state_limit = 65536;  // bytes of JSON text

struct PresentationFlags {
  bool main_front = false;
  bool native_visible = false;
};

// With the lock held: mainFront (stored back into `inner`) and nativeVisible.
// `overlay` may be null.
PresentationFlags presentation_flags(OverlayInner& inner, const fw::Window& main, const fw::Window* overlay);

json::Value native_presentation(std::uint64_t revision, const std::string& window_lifetime,
                                const PresentationFlags& flags);
// Run as a function of `argument`, the NativePresentation's JSON text.
const std::string& presentation_body();

// The page's read, as the JSON text it wrote, the way the applier takes it;
// nullopt: dropped (too long, not JSON, or a string holding no JSON).
std::optional<json::Value> parse_page_state(std::string_view text);
// The presentation script's completion, as JSON text: the string the page
// wrote (then as parse_page_state takes it); anything else, the page's false
// for a read over the bound included, is dropped.
std::optional<json::Value> page_state_from_completion(std::string_view completion);

// One cycle without its sleep; false once window `main` is gone (the stop
// is then requested). Any thread but the main one.
bool presentation_cycle(fw::AppHandle& app, State& state);

// Starts the detached presentation thread; it ends when window `main`, the
// application or the state is gone, the state's end waking it at once.
void start_presentation_thread(fw::AppHandle& app, std::shared_ptr<State> state);

}  // namespace qm::overlay
