#include "framework/gtk/url_scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {
namespace {

std::string error_text(const ErrorSlot& error) { return error ? error.get()->message : "unknown error"; }

// Larger than any desktop entry or list of defaults a desktop writes.
constexpr std::size_t max_read_bytes = 1 << 20;

// What a file of the desktop's configuration holds, links followed as GIO
// follows them: nullopt when nothing readable is there; an error when
// something other than a regular file is, which GIO would open and wait on
// for good (a FIFO). Read without waiting, on the main thread.
Result<std::optional<std::string>> read_desktop_file(os::Os& os, const std::filesystem::path& file) {
  auto target = os.canonical_path(file);
  if (!target) return std::optional<std::string>();
  auto entry = os.entry_info(target.value());
  if (entry && entry.value() && entry.value()->kind != os::EntryKind::RegularFile) {
    return make_error(target.value().string() + " is not a regular file");
  }
  auto bytes = os.read_file(target.value(), max_read_bytes);
  if (!bytes) return std::optional<std::string>();
  return std::optional<std::string>(std::string(bytes.value().begin(), bytes.value().end()));
}

// What is already in place is not written again: every write waits for the
// disk, and registration runs before the first page is served. Anything but
// a regular file there is replaced (or, a folder, fails the write).
bool file_holds(os::Os& os, const std::filesystem::path& file, const std::string& text) {
  auto held = read_desktop_file(os, file);
  return held && held.value() && *held.value() == text;
}

// The user's list of defaults (`list`'s content) names `desktop_id` first for `type`.
bool is_users_default(const std::string& list, const std::string& type, const std::string& desktop_id) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_data(keys.get(), list.data(), list.size(), G_KEY_FILE_NONE, nullptr)) return false;
  gchar** ids = g_key_file_get_string_list(keys.get(), "Default Applications", type.c_str(), nullptr, nullptr);
  const bool first = ids && ids[0] && desktop_id == ids[0];
  g_strfreev(ids);
  return first;
}

// One argument of an Exec line: quoted, with the characters that stay special
// inside the quotes escaped, and every backslash doubled once more for the key
// file's own escapes. GIO looks for the program before it reads "%%" as "%",
// so a path with a "%" cannot be named at all.
Result<std::string> exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return make_error("The path holds a control character.");
    if (c == '%') return make_error("The path holds a \"%\", which a desktop entry cannot name.");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

Result<std::string> scheme_desktop_entry(const std::string& identifier, const std::filesystem::path& executable,
                                         const std::string& scheme) {
  auto program = exec_argument(executable.string());
  if (!program) return program.error();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + identifier + "\n"
         "Exec=" + program.value() + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" + scheme + ";\n";
}

DesktopUrlScheme::DesktopUrlScheme(std::string identifier, std::shared_ptr<os::Os> os)
    : identifier_(std::move(identifier)), os_(std::move(os)) {}

Result<void> DesktopUrlScheme::register_scheme(const std::string& scheme) {
  for (char c : scheme) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!allowed) return make_error("Invalid URL scheme.");
  }
  if (scheme.empty()) return make_error("Invalid URL scheme.");
  auto executable = os_->executable_path();
  if (!executable) return executable.error();
  auto entry = scheme_desktop_entry(identifier_, executable.value(), scheme);
  if (!entry) return entry.error();

  const std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return make_error("The applications folder is unavailable.");
  const std::filesystem::path file = folder / (identifier_ + ".desktop");
  ErrorSlot error;
  // Written whole, then renamed over the old one.
  if (!file_holds(*os_, file, entry.value()) &&
      !g_file_set_contents_full(file.c_str(), entry.value().data(), static_cast<gssize>(entry.value().size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
    return make_error("Writing the desktop entry failed: " + error_text(error) + ".");
  }
  // GIO reads the list too, from loading the entry on: what it would wait on is refused first.
  auto list = read_desktop_file(*os_, std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
  if (!list) return make_error("Making the program the scheme's handler failed: " + list.error().message + ".");
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return make_error("The desktop entry does not load.");
  const std::string type = "x-scheme-handler/" + scheme;
  if (!(list.value() && is_users_default(*list.value(), type, identifier_ + ".desktop")) &&
      !g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out())) {
    return make_error("Making the program the scheme's handler failed: " + error_text(error) + ".");
  }
  return {};
}

}  // namespace qm::fw::gtk_backend
