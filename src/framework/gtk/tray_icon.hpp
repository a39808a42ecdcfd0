// The tray icon through the desktop's status-notifier protocol: the item and
// its menu (com.canonical.dbusmenu) on the session bus, by libayatana-appindicator.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/tray.hpp"

typedef struct _AppIndicator AppIndicator;

namespace qm::fw::gtk_backend {

class IndicatorTray final : public Tray {
  struct Key {};

 public:
  // Main thread. `on_item` gets the id of each clicked item, on the main thread.
  static Result<std::shared_ptr<IndicatorTray>> create(const std::string& id, const TrayConfig& config,
                                                       std::function<void(const std::string& id)> on_item);
  explicit IndicatorTray(Key) {}
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  bool shown() const override { return shown_; }
  // Main thread: takes the item off the bus.
  void close();

 private:
  static void on_connection_changed(AppIndicator*, int connected, void* self);

  AppIndicator* indicator_ = nullptr;  // main thread
  std::string icon_folder_;            // the icon's private copy, when there is one
  std::atomic<bool> shown_{false};
};

}  // namespace qm::fw::gtk_backend
