/*
 * Shows a tray item with a menu through the desktop's status-notifier host. create() asks the bus
 * for a host, writes the icon to a file, builds the indicator and its menu, and activates it last;
 * without a host it returns a tray that is not shown, not an error. From then on shown_ follows
 * the connection signal. close() undoes it all: the signal, the indicator, then the icon's file
 * and folder.
 */
#include "framework/gtk/tray_icon.hpp"

#include <cstdio>
#include <memory>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "common/guarded.hpp"
#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
// Both the PNG's file name in write_icon() and the name looked up in the icon theme path, so the
// two have to match.
constexpr const char* icon_name = "tray-icon";
// Limits how long the name query may block the calling thread.
constexpr int bus_answer_ms = 1000;

// Whether a status-notifier host listens on the session bus now.
bool watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // The bus daemon answers this itself, so asking does not start a watcher. A timeout or an error
  // counts as no host, and the checked reply type makes the "(b)" unpacking below valid.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, bus_answer_ms, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The desktop reads the icon from a file: a private copy in the user's runtime folder.
std::string write_icon(const std::string& id, const Icon& icon) {
  // The pixbuf reads the buffer by its dimensions, so a short one would be read past its end: 32
  // by 32 pixels need exactly 4096 bytes. The product is taken in size_t to keep it from wrapping
  // in a narrower type.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return {};
  gchar* folder = g_build_filename(g_get_user_runtime_dir(), (id + "-tray").c_str(), nullptr);
  std::string path = folder;
  g_free(folder);
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return {};
  // Borrows the pixels without copying them, so `icon` has to live until the save below is done.
  // Rows are packed, width times 4 bytes each.
  GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), nullptr, nullptr));
  const std::string file = path + "/" + icon_name + ".png";
  if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr)) return {};
  return path;
}

// Owned by the signal connection of its menu item, whose destroy notifier deletes it.
struct ItemClick {
  std::function<void(const std::string&)> on_item;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  run_guarded("tray item", [&] {
    auto* click = static_cast<ItemClick*>(data);
    if (click->on_item) click->on_item(click->id);
  });
}

}  // namespace

Result<std::shared_ptr<IndicatorTray>> IndicatorTray::create(const std::string& id, const TrayConfig& config,
                                                             std::function<void(const std::string& id)> on_item) {
  // make_shared needs a public constructor; the private Key keeps other code from naming its
  // argument.
  auto tray = std::make_shared<IndicatorTray>(Key{});
  // Without a host the indicator would fall back to an icon of its own on
  // timers that can outlive it: with no host there is no tray at all.
  if (!watcher_present()) return tray;
  if (config.icon) tray->icon_folder_ = write_icon(id, *config.icon);
  // A missing icon, or one that could not be written, does not stop the tray: title and menu are
  // still set.
  const bool with_icon = !tray->icon_folder_.empty();
  tray->indicator_ = app_indicator_new(id.c_str(), with_icon ? icon_name : "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator_) return make_error("The tray icon could not be made.");
  if (with_icon) {
    app_indicator_set_icon_theme_path(tray->indicator_, tray->icon_folder_.c_str());
    app_indicator_set_icon_full(tray->indicator_, icon_name, config.tooltip.c_str());
  }
  app_indicator_set_title(tray->indicator_, config.tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& entry : config.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    // Released to the connection made next; the notifier there takes it back when the handler is
    // disconnected or the item destroyed.
    ItemClick* click = std::make_unique<ItemClick>(ItemClick{on_item, entry.id}).release();
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), click,
                          [](gpointer data, GClosure*) { std::unique_ptr<ItemClick>(static_cast<ItemClick*>(data)); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(tray->indicator_, GTK_MENU(menu));  // the indicator keeps the menu
  // Passes a raw pointer that does not keep the tray alive, so close() disconnects it before the
  // object goes.
  g_signal_connect(tray->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                   tray.get());
  // Activated once icon, title and menu are in place, so the host does not get a half-built item.
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray->shown_ = true;
  return tray;
}

IndicatorTray::~IndicatorTray() { close(); }

void IndicatorTray::close() {
  // Disconnecting comes before the unref so that no signal reaches this object while the indicator
  // shuts down. The null check here and the cleared folder below make a second call harmless, as
  // when the destructor follows an explicit close().
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  shown_ = false;
  if (icon_folder_.empty()) return;
  // The file goes first, since a folder can be removed only when empty; failures are ignored.
  const std::string file = icon_folder_ + "/" + icon_name + ".png";
  (void)g_remove(file.c_str());
  (void)g_rmdir(icon_folder_.c_str());
  icon_folder_.clear();
}

void IndicatorTray::on_connection_changed(AppIndicator*, int connected, void* self) {
  static_cast<IndicatorTray*>(self)->shown_ = connected != 0;
}

}  // namespace qm::fw::gtk_backend
