#include "overlay/overlay_placement.hpp"

#include "config/window_labels.hpp"
#include "overlay/geometry_placement.hpp"
#include "overlay/origin.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

namespace {

// The monitor under the mouse cursor, else the primary one.
std::optional<fw::Monitor> cursor_monitor(fw::AppHandle& app) {
  if (auto cursor = app.cursor_position()) {
    if (auto monitor = app.monitor_from_point(cursor.value().x, cursor.value().y)) return monitor;
  }
  return app.primary_monitor();
}

struct MainAnchor {
  fw::PhysicalPosition inner;
  double scale = 1;
};

// Window `main` as the page's pill is placed in it. A page that is no longer
// the trusted one, or a window minimized since the last read, holds no pill
// the overlay could cover.
std::optional<MainAnchor> main_anchor(fw::AppHandle& app) {
  auto main = app.get_window(config::main_window);
  if (!main || !webview_has_trusted_origin(*main)) return std::nullopt;
  auto minimized = main->is_minimized();
  if (!minimized || minimized.value()) return std::nullopt;
  auto inner = main->inner_position();
  auto scale = main->scale_factor();
  if (!inner || !scale) return std::nullopt;
  return MainAnchor{inner.value(), scale.value()};
}

std::optional<fw::PhysicalRect> anchored_rect(fw::AppHandle& app, const State& state, const OverlayInner& inner,
                                              double height) {
  geometry::PillFacts facts;
  facts.native_layout = inner.native_layout ? &*inner.native_layout : nullptr;
  facts.snapshot = inner.snapshot ? &*inner.snapshot : nullptr;
  facts.window_lifetime = state.window_lifetime;
  facts.actor_id = inner.actor_id;
  auto receipt = geometry::read_pill_receipt(facts);
  if (!receipt) return std::nullopt;
  auto anchor = main_anchor(app);
  if (!anchor) return std::nullopt;
  return geometry::anchor_overlay_rect(anchor->inner.x, anchor->inner.y, anchor->scale, receipt->pill,
                                       receipt->viewport, height);
}

}  // namespace

Result<bool> relayout_from_presentation(fw::AppHandle& app) {
  auto overlay = app.get_window(config::overlay_window);
  auto state = app.state().try_get<State>();
  if (!overlay || !state) return false;
  auto monitor = cursor_monitor(app);
  if (!monitor) return false;

  std::optional<fw::PhysicalRect> rect;
  {
    // Window `main`'s getters read a snapshot and never wait, so they may run
    // under the lock; the overlay window is changed only after it.
    auto inner = state->inner.lock();
    const double height = geometry::overlay_height(inner->requested_height);
    if (inner->main_front) {
      rect = anchored_rect(app, *state, *inner, height);
    } else {
      rect = geometry::compact_overlay_rect(*monitor, geometry::overlay_width(inner->requested_width), height);
    }
  }

  if (!rect) {
    if (auto hidden = overlay->hide(); !hidden) return hidden.error();
    return false;
  }
  if (auto sized = overlay->set_size(rect->size); !sized) return sized.error();
  if (auto moved = overlay->set_position(rect->position); !moved) return moved.error();
  return true;
}

std::optional<fw::Monitor> main_window_monitor(const fw::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) return std::nullopt;
  return monitor.value();
}

fw::PageLoadHandler overlay_page_load_handler(fw::AppHandle& app) {
  return [weak = app.weak_handle()](fw::Window&, fw::PageLoadEvent event, const std::string&) {
    if (event == fw::PageLoadEvent::Committed) return;
    if (auto app = weak.lock()) (void)relayout_from_presentation(*app);
  };
}

}  // namespace qm::overlay
