/*
 * Keeps the state of windows in one JSON object and puts it back on request. save_all() loads the
 * present file, lets capture() merge fresh readings into the entry of each open window, and hands
 * the whole text to write_atomically(). restore() loads the same file and turns one entry into
 * calls on the window. The parsed file is not cached between calls. The key names are written in
 * capture() and read in restore(), so a key renamed in one alone is silently skipped on restore.
 */
#include "framework/window_state.hpp"

#include <atomic>
#include <limits>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "os/os.hpp"

namespace qm::fw {
namespace {

// A state file is small; anything larger is not ours.
constexpr std::size_t max_file_bytes = 1 << 20;

// The saved object, or an error text for restore to report.
Result<json::Value> load(os::Os& os, const std::filesystem::path& path) {
  // An absent file gets its own message; when the look-up itself fails, the read below decides.
  if (auto entry = os.entry_info(path); entry && !entry.value()) return make_error("No window state is saved.");
  auto bytes = os.read_file(path, max_file_bytes);
  if (!bytes) return make_error("The window state file cannot be read.");
  auto parsed = json::read(std::string_view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()));
  // Valid JSON of another shape, such as an array, counts as corrupt too, because the callers look
  // up window labels in the root.
  if (!parsed || !parsed.value().is_object()) return make_error("The window state file is corrupt.");
  return std::move(parsed).value();
}

// Writes a temporary file in the same folder and renames it over the target,
// so that a reader sees the old content or the new, never a torn file.
Result<void> write_atomically(os::Os& os, const std::filesystem::path& target, const std::string& text) {
  // Together with the process id this keeps temporary names apart: process 42 at count 0 writes
  // ".window-state.json.42.0.tmp" for the default file name.
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path temp;
  // Starts as an error so that the loop below is entered.
  Result<std::unique_ptr<os::File>> created = make_error("The window state file cannot be created.");
  // Each attempt takes a new count, so a leftover file of the same name is passed over. Whatever
  // the cause of a failure, it uses up an attempt, and the error of the last one is returned.
  for (int attempt = 0; attempt < 16 && !created; ++attempt) {
    temp = target;
    temp += "." + std::to_string(os.process_id()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
    created = os.create_new_file(temp, 0600);
  }
  if (!created) return created.error();
  auto& file = *created.value();
  // Every failure after the creation goes through here, so that no temporary file is left beside
  // the target.
  auto fail = [&](const Error& error) -> Result<void> {
    (void)file.close();
    (void)os.remove_file(temp);
    return error;
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = file.write({bytes, text.size()}); !written) return fail(written.error());
  if (auto flushed = file.flush(); !flushed) return fail(flushed.error());
  // Closed and checked before the rename: an error that only shows up on closing still leaves the
  // old target in place.
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (auto renamed = os.rename_replace(temp, target); !renamed) return fail(renamed.error());
  return {};
}

// Fractions, strings and missing keys give nullopt, and so does an unsigned value above the signed
// 64-bit maximum, which the cast would turn negative.
std::optional<std::int64_t> get_integer(const json::Value& entry, const char* key) {
  const auto& v = json::get(entry, key);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Refuses instead of wrapping: -1 and 4294967296 both give nullopt.
std::optional<std::uint32_t> get_u32(const json::Value& entry, const char* key) {
  auto v = get_integer(entry, key);
  if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int32_t> get_i32(const json::Value& entry, const char* key) {
  auto v = get_integer(entry, key);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

// The right and bottom edges are outside: on a monitor at x 0 with width 1920, x 1919 is inside
// and 1920 is not, so a point on the seam belongs to one of two adjoining monitors. The sums are
// 64-bit because a 32-bit position plus an unsigned 32-bit width can overflow.
bool contains(const PhysicalRect& rect, PhysicalPosition point) {
  const std::int64_t left = rect.position.x;
  const std::int64_t top = rect.position.y;
  return point.x >= left && point.y >= top && point.x < left + std::int64_t{rect.size.width} &&
         point.y < top + std::int64_t{rect.size.height};
}

// Reads what `flags` asks for into `entry`; false (entry untouched) when a read fails.
bool capture(Window& window, std::uint32_t flags, json::Value& entry) {
  auto maximized = window.is_maximized();
  auto minimized = window.is_minimized();
  auto fullscreen = window.is_fullscreen();
  // All three are needed whatever the flags ask for, since together they decide whether size and
  // position may be taken.
  if (!maximized || !minimized || !fullscreen) return false;
  json::Value update = json::Value::object();
  const bool normal = !maximized.value() && !minimized.value() && !fullscreen.value();
  if (flags & state_flags::maximized) update["maximized"] = maximized.value();
  if (flags & state_flags::fullscreen) update["fullscreen"] = fullscreen.value();
  if (flags & state_flags::visible) {
    auto visible = window.is_visible();
    if (!visible) return false;
    update["visible"] = visible.value();
  }
  if (flags & state_flags::decorations) {
    auto decorated = window.is_decorated();
    if (!decorated) return false;
    update["decorated"] = decorated.value();
  }
  if ((flags & state_flags::size) && normal) {
    auto size = window.inner_size();
    if (!size) return false;
    // An empty size is not recorded; the earlier width and height stay, and the capture still
    // succeeds.
    if (size.value().width > 0 && size.value().height > 0) {
      update["width"] = size.value().width;
      update["height"] = size.value().height;
    }
  }
  if ((flags & state_flags::position) && normal) {
    auto position = window.outer_position();
    if (!position) return false;
    update["x"] = position.value().x;
    update["y"] = position.value().y;
  }
  // Reached only when every read has succeeded, which keeps a failed capture from leaving a
  // half-updated entry. The merge goes key by key, so saved keys that were not read now survive.
  if (!entry.is_object()) entry = json::Value::object();
  for (auto& [key, value] : update.items()) entry[key] = value;
  return true;
}

}  // namespace

WindowStateService::WindowStateService(WindowStateSettings settings, std::filesystem::path folder,
                                       std::shared_ptr<os::Os> os, MonitorSource monitors)
    : settings_(std::move(settings)),
      folder_(std::move(folder)),
      os_(std::move(os)),
      monitors_(std::move(monitors)) {}

Result<void> WindowStateService::save_all(AppHandle& app, std::uint32_t flags) {
  // A missing, unreadable or corrupt file starts afresh rather than blocking saves forever.
  auto loaded = load(*os_, file_path());
  json::Value root = loaded ? std::move(loaded).value() : json::Value::object();
  for (const auto& window : app.windows()) {
    if (!window || settings_.denylist.contains(window->label())) continue;
    // Works on a copy of the saved entry, which replaces the old one only when the capture
    // succeeds. An entry that is missing or not an object is made one by capture().
    json::Value entry = json::get(root, window->label());
    if (capture(*window, flags, entry)) root[window->label()] = std::move(entry);
  }
  auto text = json::write(root);
  if (!text) return make_error("The window state cannot be encoded: " + text.error().message);
  // Missing folders are made owner-only; existing ones are left as they are.
  if (auto made = os_->create_directories(folder_, 0700); !made) return made;
  return write_atomically(*os_, file_path(), text.value());
}

Result<void> WindowStateService::restore(Window& window, std::uint32_t flags) {
  if (settings_.denylist.contains(window.label())) return make_error("This window's state is not kept.");
  auto loaded = load(*os_, file_path());
  if (!loaded) return loaded.error();
  const json::Value& entry = json::get(loaded.value(), window.label());
  if (!entry.is_object()) return make_error("No window state is saved for this window.");

  std::optional<Error> first_failure;
  // The window call is made before its outcome arrives here, so a failure is only noted and the
  // later steps still run.
  auto step = [&](Result<void> outcome) {
    if (!outcome && !first_failure) first_failure = outcome.error();
  };
  if (flags & state_flags::decorations) {
    if (auto decorated = json::get_bool(entry, "decorated")) step(window.set_decorations(*decorated));
  }
  if (flags & state_flags::size) {
    auto width = get_u32(entry, "width");
    auto height = get_u32(entry, "height");
    // Width and height are applied as a pair; when one is missing, out of range or zero, the
    // window keeps its present size.
    if (width && height && *width > 0 && *height > 0) step(window.set_size(PhysicalSize{*width, *height}));
  }
  if (flags & state_flags::position) {
    auto x = get_i32(entry, "x");
    auto y = get_i32(entry, "y");
    if (x && y) {
      const PhysicalPosition saved{*x, *y};
      // A position on a monitor that is gone would put the window out of reach.
      std::vector<Monitor> monitors = monitors_ ? monitors_() : std::vector<Monitor>{};
      // True at the start when no monitors are known, so the position is then applied unchecked.
      // Otherwise the saved top-left corner must lie on one of them: with a single monitor 1920
      // wide at x 0, a saved x of 2500 is skipped, and that is not reported as a failure.
      bool on_screen = monitors.empty();
      for (const auto& monitor : monitors) on_screen = on_screen || contains(monitor.bounds, saved);
      if (on_screen) step(window.set_position(saved));
    }
  }
  if ((flags & state_flags::maximized) && json::get_bool(entry, "maximized").value_or(false)) {
    step(window.maximize());
  }
  if ((flags & state_flags::fullscreen) && json::get_bool(entry, "fullscreen").value_or(false)) {
    step(window.set_fullscreen(true));
  }
  if (flags & state_flags::visible) {
    // An absent field leaves the visibility alone; a saved false hides the window.
    if (auto visible = json::get_bool(entry, "visible")) step(*visible ? window.show() : window.hide());
  }
  if (first_failure) return make_error("The window state could not be fully restored: " + first_failure->message);
  return {};
}

}  // namespace qm::fw
