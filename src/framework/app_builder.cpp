/*
 * Collects what the program registers into one BuilderConfig and hands it to the platform, which
 * makes the application. The constructor creates the invoke key first, so a builder never exists
 * without one. Registration mistakes end the process instead of returning an error.
 */
#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/z85.hpp"
#include "framework/app.hpp"
#include "os/os.hpp"

namespace qm::fw {

// Several words differ from their enumerators, such as "fs" for FileAccess and "shell" for Opener,
// so they cannot be derived from the names.
const char* service_name(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::SingleInstance: return "single-instance";
    case ServiceKind::WindowState: return "window-state";
    case ServiceKind::Updater: return "updater";
    case ServiceKind::DeepLink: return "deep-link";
    case ServiceKind::FileAccess: return "fs";
    case ServiceKind::Opener: return "shell";
    case ServiceKind::Notification: return "notification";
    case ServiceKind::Clipboard: return "clipboard-manager";
    case ServiceKind::Dialog: return "dialog";
    case ServiceKind::OsInfo: return "os";
    case ServiceKind::Store: return "store";
  }
  return "unknown";
}

AppBuilder::AppBuilder(Platform& platform) : platform_(platform) {
  std::array<std::uint8_t, 16> key{};
  if (!platform_.os().random_bytes(key)) fatal("random source unavailable for the invoke key");
  // Z85 turns every 4 bytes into 5 characters and needs a length divisible by 4: the 16 bytes
  // become 20 characters.
  auto encoded = z85_encode(key);
  if (!encoded) fatal("invoke key encoding failed");
  config_.invoke_key = std::move(encoded).value();
}

void AppBuilder::fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// Every registration of a service passes through here, which is what keeps config_.services free
// of duplicates.
void AppBuilder::add_kind(ServiceKind kind) {
  for (auto existing : config_.services) {
    if (existing == kind) fatal("service registered twice");
  }
  config_.services.push_back(kind);
}

AppBuilder& AppBuilder::add_single_instance(SecondInstanceHandler handler, HandedArguments handed) {
  add_kind(ServiceKind::SingleInstance);
  config_.on_second_instance = std::move(handler);
  config_.handed_arguments = std::move(handed);
  return *this;
}

AppBuilder& AppBuilder::add_window_state(WindowStateSettings settings) {
  add_kind(ServiceKind::WindowState);
  config_.window_state = std::move(settings);
  return *this;
}

AppBuilder& AppBuilder::add_service(ServiceKind kind) {
  // Added without settings, these two would be listed but do nothing: AppCore drops second
  // launches without a handler and creates no window-state service without its settings.
  if (kind == ServiceKind::SingleInstance || kind == ServiceKind::WindowState) {
    fatal("this service is added with its settings");
  }
  add_kind(kind);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  config_.invoke_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHandler handler) {
  config_.setup = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuHandler handler) {
  config_.menu_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_exit(ExitHook hook) {
  config_.exit_hooks.push_back(std::move(hook));
  return *this;
}

Result<std::unique_ptr<Application>> AppBuilder::build(Context context) {
  // The configuration is moved out, key included, so a builder can build only once.
  return platform_.build(std::move(config_), std::move(context));
}

}  // namespace qm::fw
