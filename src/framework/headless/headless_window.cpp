#include "framework/headless/headless_window.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/geometry.hpp"
#include "common/guarded.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_app.hpp"
#include "framework/headless/platform_state.hpp"

namespace qm::fw::headless {
namespace {

Error closed_error() { return make_error("The window is closed."); }

std::string size_text(PhysicalSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string position_text(PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
const char* bool_text(bool b) { return b ? "true" : "false"; }

PhysicalSize grow_to(PhysicalSize size, const std::optional<PhysicalSize>& min) {
  if (!min) return size;
  return {std::max(size.width, min->width), std::max(size.height, min->height)};
}

PhysicalSize shrink_by(PhysicalSize size, PhysicalSize by) {
  return {size.width > by.width ? size.width - by.width : 0, size.height > by.height ? size.height - by.height : 0};
}

PhysicalSize grow_by(PhysicalSize size, PhysicalSize by) {
  return {ceil_to_u32(static_cast<double>(size.width) + by.width), ceil_to_u32(static_cast<double>(size.height) + by.height)};
}

// Centred in `area`, but never left of or above it.
PhysicalPosition centred(const PhysicalRect& area, PhysicalSize outer) {
  auto axis = [](std::int32_t start, std::uint32_t room, std::uint32_t length) {
    const double offset = std::max(0.0, (static_cast<double>(room) - static_cast<double>(length)) / 2.0);
    return round_to_i32(static_cast<double>(start) + offset);
  };
  return {axis(area.position.x, area.size.width, outer.width), axis(area.position.y, area.size.height, outer.height)};
}


std::string initial_url(const WebviewUrl& url) {
  if (url.kind == WebviewUrl::Kind::External) return url.value;
  std::string path = url.value;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return std::string(local_asset_origin) + "/" + path;
}

}  // namespace

HeadlessWindow::HeadlessWindow(WindowConfig config, std::weak_ptr<HeadlessApp> app,
                               std::shared_ptr<PlatformState> platform)
    : config_(std::move(config)), app_(std::move(app)), platform_(std::move(platform)) {
  const auto monitor = platform_->placement_monitor();
  const double scale = monitor ? monitor->scale_factor : 1.0;
  s_.creation_scale = scale;
  s_.frame = platform_->frame_size();
  s_.visible = config_.visible;
  s_.decorated = config_.decorations;
  s_.always_on_top = config_.always_on_top;
  s_.focused = config_.focused && config_.visible;
  s_.title = config_.title;
  if (config_.min_inner_size) s_.min_inner = to_physical(Size{*config_.min_inner_size}, scale);
  s_.normal_inner = grow_to(to_physical(Size{config_.inner_size}, scale), s_.min_inner);
  PhysicalPosition position{};
  if (monitor) {
    const PhysicalSize frame = s_.decorated ? s_.frame : PhysicalSize{};
    position = config_.center ? centred(monitor->work_area, grow_by(s_.normal_inner, frame))
                              : monitor->work_area.position;
  }
  s_.normal_position = position;
  s_.inner = s_.normal_inner;
  s_.outer_position = position;
  s_.url = initial_url(config_.url);
}

HeadlessWindow::~HeadlessWindow() = default;

void HeadlessWindow::log(std::string entry) { log_.push_back(std::move(entry)); }

template <class T, class F>
Result<T> HeadlessWindow::read(std::string_view operation, F&& get) const {
  if (auto failure = failures_.take(operation)) return *failure;
  std::lock_guard lock(mutex_);
  if (s_.closed) return closed_error();
  return get(s_);
}

namespace {
PhysicalSize effective_frame(bool decorated, bool fullscreen, PhysicalSize frame) {
  return decorated && !fullscreen ? frame : PhysicalSize{};
}
}  // namespace

Result<bool> HeadlessWindow::is_visible() const {
  return read<bool>("is_visible", [](const Snapshot& s) { return s.visible; });
}
Result<bool> HeadlessWindow::is_minimized() const {
  return read<bool>("is_minimized", [](const Snapshot& s) { return s.minimized; });
}
Result<bool> HeadlessWindow::is_maximized() const {
  return read<bool>("is_maximized", [](const Snapshot& s) { return s.maximized; });
}
Result<bool> HeadlessWindow::is_fullscreen() const {
  return read<bool>("is_fullscreen", [](const Snapshot& s) { return s.fullscreen; });
}
Result<bool> HeadlessWindow::is_focused() const {
  return read<bool>("is_focused", [](const Snapshot& s) { return s.focused; });
}
Result<bool> HeadlessWindow::is_decorated() const {
  return read<bool>("is_decorated", [](const Snapshot& s) { return s.decorated; });
}
Result<bool> HeadlessWindow::is_always_on_top() const {
  return read<bool>("is_always_on_top", [](const Snapshot& s) { return s.always_on_top; });
}
Result<PhysicalSize> HeadlessWindow::inner_size() const {
  return read<PhysicalSize>("inner_size", [](const Snapshot& s) { return s.inner; });
}
Result<PhysicalSize> HeadlessWindow::outer_size() const {
  return read<PhysicalSize>("outer_size", [](const Snapshot& s) {
    return grow_by(s.inner, effective_frame(s.decorated, s.fullscreen, s.frame));
  });
}
Result<PhysicalPosition> HeadlessWindow::inner_position() const {
  return read<PhysicalPosition>("inner_position", [](const Snapshot& s) {
    const PhysicalSize frame = effective_frame(s.decorated, s.fullscreen, s.frame);
    const std::uint32_t side = frame.width / 2;
    const std::uint32_t top = frame.height > side ? frame.height - side : 0;
    return PhysicalPosition{round_to_i32(static_cast<double>(s.outer_position.x) + side),
                            round_to_i32(static_cast<double>(s.outer_position.y) + top)};
  });
}
Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  return read<PhysicalPosition>("outer_position", [](const Snapshot& s) { return s.outer_position; });
}

Result<double> HeadlessWindow::scale_factor() const {
  if (auto failure = failures_.take("scale_factor")) return *failure;
  if (is_closed()) return closed_error();
  return scale_now();
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  if (auto failure = failures_.take("current_monitor")) return *failure;
  if (is_closed()) return closed_error();
  return monitor_now();
}

std::string HeadlessWindow::url() const {
  std::lock_guard lock(mutex_);
  return s_.url;
}

std::optional<Monitor> HeadlessWindow::monitor_now() const {
  PhysicalPosition position;
  {
    std::lock_guard lock(mutex_);
    if (s_.monitor_override) return *s_.monitor_override;
    position = s_.outer_position;
  }
  return platform_->monitor_at(position.x, position.y);
}

double HeadlessWindow::scale_now() const {
  double at_creation = 1.0;
  {
    std::lock_guard lock(mutex_);
    if (s_.scale_override) return *s_.scale_override;
    at_creation = s_.creation_scale;
  }
  auto monitor = monitor_now();
  return monitor ? monitor->scale_factor : at_creation;
}

std::optional<Error> HeadlessWindow::refuse(std::string_view operation) {
  if (auto failure = failures_.take(operation)) return failure;
  std::lock_guard lock(mutex_);
  if (s_.closing || s_.closed) return closed_error();
  return std::nullopt;
}

Result<void> HeadlessWindow::show() {
  if (auto refused = refuse("show")) return *refused;
  std::lock_guard lock(mutex_);
  s_.visible = true;
  log("show");
  return {};
}

Result<void> HeadlessWindow::hide() {
  if (auto refused = refuse("hide")) return *refused;
  std::lock_guard lock(mutex_);
  s_.visible = false;
  s_.focused = false;
  log("hide");
  return {};
}

Result<void> HeadlessWindow::set_focus() {
  if (auto refused = refuse("set_focus")) return *refused;
  std::lock_guard lock(mutex_);
  s_.focused = true;
  log("set_focus");
  return {};
}

Result<void> HeadlessWindow::minimize() {
  if (auto refused = refuse("minimize")) return *refused;
  std::lock_guard lock(mutex_);
  s_.minimized = true;
  s_.focused = false;
  log("minimize");
  return {};
}

Result<void> HeadlessWindow::unminimize() {
  if (auto refused = refuse("unminimize")) return *refused;
  std::lock_guard lock(mutex_);
  s_.minimized = false;
  log("unminimize");
  return {};
}

Result<void> HeadlessWindow::maximize() {
  if (auto refused = refuse("maximize")) return *refused;
  const auto monitor = monitor_now();
  std::lock_guard lock(mutex_);
  s_.maximized = true;
  if (!s_.fullscreen && monitor) {
    s_.outer_position = monitor->work_area.position;
    s_.inner = shrink_by(monitor->work_area.size, effective_frame(s_.decorated, false, s_.frame));
  }
  log("maximize");
  return {};
}

Result<void> HeadlessWindow::unmaximize() {
  if (auto refused = refuse("unmaximize")) return *refused;
  std::lock_guard lock(mutex_);
  s_.maximized = false;
  if (!s_.fullscreen) {
    s_.inner = s_.normal_inner;
    s_.outer_position = s_.normal_position;
  }
  log("unmaximize");
  return {};
}

Result<void> HeadlessWindow::set_fullscreen(bool fullscreen) {
  if (auto refused = refuse("set_fullscreen")) return *refused;
  const auto monitor = monitor_now();
  std::lock_guard lock(mutex_);
  s_.fullscreen = fullscreen;
  if (fullscreen && monitor) {
    s_.outer_position = monitor->bounds.position;
    s_.inner = monitor->bounds.size;
  } else if (!fullscreen && s_.maximized && monitor) {
    s_.outer_position = monitor->work_area.position;
    s_.inner = shrink_by(monitor->work_area.size, effective_frame(s_.decorated, false, s_.frame));
  } else if (!fullscreen) {
    s_.inner = s_.normal_inner;
    s_.outer_position = s_.normal_position;
  }
  log(std::string("set_fullscreen ") + bool_text(fullscreen));
  return {};
}

Result<void> HeadlessWindow::set_size(Size size) {
  if (auto refused = refuse("set_size")) return *refused;
  const PhysicalSize physical = to_physical(size, scale_now());
  std::lock_guard lock(mutex_);
  s_.normal_inner = grow_to(physical, s_.min_inner);
  if (!s_.maximized && !s_.fullscreen) s_.inner = s_.normal_inner;
  log("set_size " + size_text(physical));
  return {};
}

Result<void> HeadlessWindow::set_min_size(std::optional<Size> size) {
  if (auto refused = refuse("set_min_size")) return *refused;
  std::optional<PhysicalSize> physical;
  if (size) physical = to_physical(*size, scale_now());
  std::lock_guard lock(mutex_);
  s_.min_inner = physical;
  s_.normal_inner = grow_to(s_.normal_inner, physical);
  if (!s_.maximized && !s_.fullscreen) s_.inner = s_.normal_inner;
  log("set_min_size " + (physical ? size_text(*physical) : std::string("none")));
  return {};
}

Result<void> HeadlessWindow::set_position(Position position) {
  if (auto refused = refuse("set_position")) return *refused;
  const PhysicalPosition physical = to_physical(position, scale_now());
  std::lock_guard lock(mutex_);
  s_.normal_position = physical;
  if (!s_.maximized && !s_.fullscreen) s_.outer_position = physical;
  log("set_position " + position_text(physical));
  return {};
}

Result<void> HeadlessWindow::center() {
  if (auto refused = refuse("center")) return *refused;
  const auto monitor = monitor_now();
  std::lock_guard lock(mutex_);
  if (monitor) {
    const PhysicalSize frame = s_.decorated ? s_.frame : PhysicalSize{};
    s_.normal_position = centred(monitor->work_area, grow_by(s_.normal_inner, frame));
    if (!s_.maximized && !s_.fullscreen) s_.outer_position = s_.normal_position;
  }
  log("center");
  return {};
}

Result<void> HeadlessWindow::set_always_on_top(bool on_top) {
  if (auto refused = refuse("set_always_on_top")) return *refused;
  std::lock_guard lock(mutex_);
  s_.always_on_top = on_top;
  log(std::string("set_always_on_top ") + bool_text(on_top));
  return {};
}

Result<void> HeadlessWindow::set_decorations(bool decorations) {
  if (auto refused = refuse("set_decorations")) return *refused;
  std::lock_guard lock(mutex_);
  s_.decorated = decorations;
  log(std::string("set_decorations ") + bool_text(decorations));
  return {};
}

Result<void> HeadlessWindow::set_title(std::string title) {
  if (auto refused = refuse("set_title")) return *refused;
  std::lock_guard lock(mutex_);
  log("set_title " + title);
  s_.title = std::move(title);
  return {};
}

Result<void> HeadlessWindow::close() {
  if (auto refused = refuse("close")) return *refused;
  {
    std::lock_guard lock(mutex_);
    s_.closing = true;
    log("close");
  }
  std::weak_ptr<HeadlessApp> weak_app = app_;
  std::weak_ptr<HeadlessWindow> weak_self = weak_from_this();
  auto app = app_.lock();
  const bool queued = app && app->defer([weak_app, weak_self] {
    auto app = weak_app.lock();
    auto self = weak_self.lock();
    if (app && self) app->close_window(self, true);
  });
  if (!queued) mark_destroyed();
  return {};
}

Result<void> HeadlessWindow::eval(std::string script) {
  if (auto refused = refuse("eval")) return *refused;
  std::lock_guard lock(mutex_);
  log("eval " + script);
  return {};
}

Result<void> HeadlessWindow::eval_with_result(std::string script, EvalCallback callback) {
  if (auto refused = refuse("eval_with_result")) return *refused;
  std::lock_guard lock(mutex_);
  log("eval_with_result " + script);
  evaluations_.push_back(Evaluation{next_evaluation_id_++, std::move(script), std::move(callback)});
  return {};
}

Result<void> HeadlessWindow::navigate(std::string url) {
  if (auto refused = refuse("navigate")) return *refused;
  {
    std::lock_guard lock(mutex_);
    log("navigate " + url);
  }
  std::weak_ptr<HeadlessWindow> weak_self = weak_from_this();
  if (auto app = app_.lock()) {
    (void)app->defer([weak_self, url = std::move(url)] {
      if (auto self = weak_self.lock()) self->load_page(url);
    });
  }
  return {};
}

std::vector<std::string> HeadlessWindow::operations() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void HeadlessWindow::clear_operations() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<PendingEvaluation> HeadlessWindow::pending_evaluations() const {
  std::lock_guard lock(mutex_);
  std::vector<PendingEvaluation> pending;
  for (const auto& e : evaluations_) pending.push_back({e.id, e.script});
  return pending;
}

bool HeadlessWindow::answer(std::size_t index, Result<std::string> result) {
  return answer_where([index](std::size_t i, const Evaluation&) { return i == index; }, std::move(result));
}

bool HeadlessWindow::answer_id(std::uint64_t id, Result<std::string> result) {
  return answer_where([id](std::size_t, const Evaluation& e) { return e.id == id; }, std::move(result));
}

bool HeadlessWindow::answer_where(const std::function<bool(std::size_t, const Evaluation&)>& match,
                                  Result<std::string> result) {
  EvalCallback callback;
  {
    std::lock_guard lock(mutex_);
    std::size_t i = 0;
    auto it = std::find_if(evaluations_.begin(), evaluations_.end(), [&](const Evaluation& e) { return match(i++, e); });
    if (it == evaluations_.end()) return false;
    callback = std::move(it->callback);
    evaluations_.erase(it);
  }
  auto app = app_.lock();
  if (!app || !callback) return true;
  // Dropped uncalled when the loop has ended.
  (void)app->post_to_main([callback = std::move(callback), result = std::move(result)]() mutable {
    callback(std::move(result));
  });
  return true;
}

bool HeadlessWindow::load_page(const std::string& url) {
  if (auto app = app_.lock(); app && !app->is_main_thread()) return false;
  if (is_closed()) return false;
  bool allowed = true;
  if (config_.on_navigation) {
    allowed = false;  // a throwing handler denies
    run_guarded("the navigation handler", [&] { allowed = config_.on_navigation(url); });
  }
  if (!allowed) return false;
  if (config_.on_page_load) run_guarded("the page-load handler", [&] { config_.on_page_load(*this, PageLoadEvent::Started, url); });
  {
    std::lock_guard lock(mutex_);
    s_.url = url;
  }
  if (config_.on_page_load) {
    run_guarded("the page-load handler", [&] { config_.on_page_load(*this, PageLoadEvent::Committed, url); });
  }
  if (config_.on_page_load) run_guarded("the page-load handler", [&] { config_.on_page_load(*this, PageLoadEvent::Finished, url); });
  return true;
}

void HeadlessWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  s_.url = std::move(url);
}

void HeadlessWindow::set_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  s_.monitor_override.emplace(std::move(monitor));
}

void HeadlessWindow::clear_monitor_override() {
  std::lock_guard lock(mutex_);
  s_.monitor_override.reset();
}

void HeadlessWindow::set_scale_factor(std::optional<double> scale) {
  std::lock_guard lock(mutex_);
  s_.scale_override = scale;
}

void HeadlessWindow::set_frame_size(PhysicalSize frame) {
  std::lock_guard lock(mutex_);
  s_.frame = frame;
}

bool HeadlessWindow::is_closed() const {
  std::lock_guard lock(mutex_);
  return s_.closed;
}

void HeadlessWindow::mark_destroyed() {
  std::vector<Evaluation> dropped;  // callbacks destroyed uncalled, outside the lock
  {
    std::lock_guard lock(mutex_);
    s_.closing = true;
    s_.closed = true;
    s_.visible = false;
    s_.focused = false;
    dropped.swap(evaluations_);
  }
}

}  // namespace qm::fw::headless
