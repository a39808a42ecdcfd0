#include "framework/window_state.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/json.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "os/os.hpp"

namespace qm::fw {
namespace {

// A state file is small; anything larger is not ours.
constexpr std::size_t kMaxFileBytes = 1 << 20;

struct FileRead {
  enum class Status { Ok, Missing, Failed } status = Status::Failed;
  std::string text;
};

FileRead read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {ec ? FileRead::Status::Failed : FileRead::Status::Missing, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {FileRead::Status::Failed, {}};
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) return {FileRead::Status::Failed, {}};
  }
  if (in.bad()) return {FileRead::Status::Failed, {}};
  return {FileRead::Status::Ok, std::move(text)};
}

// The saved object, or an error text for restore to report.
Result<json::Value> load(const std::filesystem::path& path) {
  auto file = read_file(path);
  if (file.status == FileRead::Status::Missing) return make_error("No window state is saved.");
  if (file.status == FileRead::Status::Failed) return make_error("The window state file cannot be read.");
  auto parsed = json::read(file.text);
  if (!parsed || !parsed.value().is_object()) return make_error("The window state file is corrupt.");
  return std::move(parsed).value();
}

Result<void> errno_error(const char* what) {
  return make_error(std::string(what) + ": " + std::strerror(errno) + ".");
}

// Creates the folder owner-only when it is missing; existing folders are left as they are.
Result<void> ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return make_error("The window state folder cannot be created.");
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_error("The window state folder cannot be created");
  if (!std::filesystem::is_directory(folder, ec)) return make_error("The window state folder cannot be created.");
  return {};
}

// Writes a temporary file in the same folder and renames it over the target,
// so that a reader sees the old content or the new, never a torn file.
Result<void> write_atomically(const std::filesystem::path& target, const std::string& bytes,
                              std::uint32_t pid) {
  static std::atomic<std::uint64_t> counter{0};
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target;
    temp += "." + std::to_string(pid) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errno_error("The window state file cannot be created");

  auto fail = [&](const char* what) {
    Result<void> error = errno_error(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("The window state file cannot be written");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("The window state file cannot be flushed");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("The window state file cannot be written");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("The window state file cannot be replaced");
  return {};
}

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
  if (!entry.is_object()) entry = json::Value::object();
  for (auto& [key, value] : update.items()) entry[key] = value;
  return true;
}

}  // namespace

WindowStateService::WindowStateService(WindowStateSettings settings, std::filesystem::path folder,
                                       MonitorSource monitors)
    : settings_(std::move(settings)), folder_(std::move(folder)), monitors_(std::move(monitors)) {}

Result<void> WindowStateService::save_all(AppHandle& app, std::uint32_t flags) {
  // A missing, unreadable or corrupt file starts afresh rather than blocking saves forever.
  auto loaded = load(file_path());
  json::Value root = loaded ? std::move(loaded).value() : json::Value::object();
  for (const auto& window : app.windows()) {
    if (!window || settings_.denylist.contains(window->label())) continue;
    json::Value entry = json::get(root, window->label());
    if (capture(*window, flags, entry)) root[window->label()] = std::move(entry);
  }
  auto text = json::write(root);
  if (!text) return make_error("The window state cannot be encoded: " + text.error().message);
  if (auto made = ensure_folder(folder_); !made) return made;
  return write_atomically(file_path(), text.value(), app.os().process_id());
}

Result<void> WindowStateService::restore(Window& window, std::uint32_t flags) {
  if (settings_.denylist.contains(window.label())) return make_error("This window's state is not kept.");
  auto loaded = load(file_path());
  if (!loaded) return loaded.error();
  const json::Value& entry = json::get(loaded.value(), window.label());
  if (!entry.is_object()) return make_error("No window state is saved for this window.");

  std::optional<Error> first_failure;
  auto step = [&](Result<void> outcome) {
    if (!outcome && !first_failure) first_failure = outcome.error();
  };
  if (flags & state_flags::decorations) {
    if (auto decorated = json::get_bool(entry, "decorated")) step(window.set_decorations(*decorated));
  }
  if (flags & state_flags::size) {
    auto width = get_u32(entry, "width");
    auto height = get_u32(entry, "height");
    if (width && height && *width > 0 && *height > 0) step(window.set_size(PhysicalSize{*width, *height}));
  }
  if (flags & state_flags::position) {
    auto x = get_i32(entry, "x");
    auto y = get_i32(entry, "y");
    if (x && y) {
      const PhysicalPosition saved{*x, *y};
      // A position on a monitor that is gone would put the window out of reach.
      std::vector<Monitor> monitors = monitors_ ? monitors_() : std::vector<Monitor>{};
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
    if (auto visible = json::get_bool(entry, "visible")) step(*visible ? window.show() : window.hide());
  }
  if (first_failure) return make_error("The window state could not be fully restored: " + first_failure->message);
  return {};
}

}  // namespace qm::fw
