#include "framework/gtk/desktop_services.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "common/oneshot.hpp"
#include "framework/gtk/gobject_ptr.hpp"
#include "framework/gtk/web_window.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {
namespace {

std::string error_text(const ErrorSlot& error, const char* fallback) {
  return error ? std::string(error.get()->message) : std::string(fallback);
}

class GioOpener final : public Opener {
 public:
  // GIO answers G_IO_ERROR_NOT_SUPPORTED when no application handles the type.
  Result<void> open_path(const std::filesystem::path& path) override {
    ErrorSlot error;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) return make_error("The file has no URI: " + error_text(error, "unknown error") + ".");
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out())) {
      return make_error("Nothing opens the file: " + error_text(error, "unknown error") + ".");
    }
    return {};
  }

  Result<void> open_url(const std::string& url) override {
    if (!opens_in_browser(url)) return make_error("Only web pages open in the browser.");
    ErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      return make_error("No browser opens the page: " + error_text(error, "unknown error") + ".");
    }
    return {};
  }
};

using Answer = std::optional<SaveDestination>;

// One open dialog. Main thread only, but for the channel's receiving end.
struct PendingDialog {
  explicit PendingDialog(oneshot::Sender<Answer> sender) : sender(std::move(sender)) {}

  // An accepted dialog without a file sends nothing: the worker sees no answer.
  void finish(bool answered, Answer answer) {
    if (sender) {
      if (answered) sender->send(std::move(answer));
      sender.reset();
    }
    // Dropping the dialog frees the signal's hold on this record as well.
    chooser.reset();
  }

  // Takes the dialog off the screen; `dismissed` answers as the user's dismissal,
  // otherwise the waiter sees no answer.
  void close(bool dismissed) {
    if (chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    finish(dismissed, std::nullopt);
  }

  std::optional<oneshot::Sender<Answer>> sender;
  GObjectPtr<GtkFileChooserNative> chooser;
};

using PendingHolder = std::shared_ptr<PendingDialog>;

// The dialogs on the screen. Main thread only.
struct OpenDialogs {
  bool exiting = false;
  std::vector<std::weak_ptr<PendingDialog>> shown;

  void dismiss_all() {
    exiting = true;
    auto closing = std::move(shown);
    shown.clear();
    for (auto& weak : closing) {
      if (auto pending = weak.lock()) pending->close(true);
    }
  }
};

void free_holder(gpointer holder, GClosure*) { std::unique_ptr<PendingHolder> owned(static_cast<PendingHolder*>(holder)); }

Answer chosen_destination(GtkFileChooser* chooser) {
  GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
  if (!file) return std::nullopt;
  if (GCharPtr path(g_file_get_path(file.get())); path) {
    return SaveDestination{SaveDestination::Kind::Path, path.get()};
  }
  // A location without a local path (a remote folder of the file chooser).
  if (GCharPtr uri(g_file_get_uri(file.get())); uri) return SaveDestination{SaveDestination::Kind::Url, uri.get()};
  return std::nullopt;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer holder) {
  run_guarded("Save dialog answer", [&] {
    PendingHolder pending = *static_cast<PendingHolder*>(holder);  // alive past finish()
    if (response != GTK_RESPONSE_ACCEPT) return pending->finish(true, std::nullopt);
    Answer answer = chosen_destination(GTK_FILE_CHOOSER(dialog));
    const bool answered = answer.has_value();
    pending->finish(answered, std::move(answer));
  });
}

void show_dialog(OpenDialogs& open, const PendingHolder& pending, const std::shared_ptr<Window>& parent,
                 const std::string& title, const std::string& suggested_name) {
  if (open.exiting) return pending->finish(true, std::nullopt);
  std::erase_if(open.shown, [](const std::weak_ptr<PendingDialog>& weak) { return weak.expired(); });
  open.shown.push_back(pending);
  GtkWindow* parent_window = nullptr;
  if (auto* web_window = dynamic_cast<WebWindow*>(parent.get())) {
    if (GtkWidget* widget = web_window->toplevel_widget()) parent_window = GTK_WINDOW(widget);
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent_window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  pending->chooser = adopt(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent_window != nullptr);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
  auto holder = std::make_unique<PendingHolder>(pending);
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_response), holder.release(), free_holder,
                        static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkSaveDialog final : public SaveDialog {
 public:
  GtkSaveDialog(std::shared_ptr<MainQueue> queue, std::thread::id main_thread)
      : queue_(std::move(queue)), main_thread_(main_thread) {}

  // Main thread.
  void dismiss_all() { open_->dismiss_all(); }

  Result<std::optional<SaveDestination>> ask_save_path(const std::shared_ptr<Window>& parent,
                                                       const std::string& title,
                                                       const std::string& suggested_name) override {
    // The dialog runs on the main thread: waiting there for it would never end.
    if (std::this_thread::get_id() == main_thread_) return make_error("The Save dialog cannot wait on the main thread.");
    auto [sender, receiver] = oneshot::channel<Answer>();
    auto pending = std::make_shared<PendingDialog>(std::move(sender));
    // Only the main thread holds the dialog, so that a request that never
    // reaches it lets the channel close at once.
    std::weak_ptr<PendingDialog> weak = pending;
    const bool posted = queue_->post([open = open_, pending = std::move(pending), parent, title, suggested_name] {
      show_dialog(*open, pending, parent, title, suggested_name);
    });
    if (!posted) return make_error("The event loop has ended.");
    auto answer = receiver.recv_for(os::system_clock(), answer_bound);
    if (answer) return std::move(answer).value();
    // Nobody waits for this dialog any more: take it off the screen.
    if (answer.timed_out()) {
      (void)queue_->post([weak] {
        if (auto open = weak.lock()) open->close(false);
      });
    }
    return make_error("The Save dialog closed without an answer.");
  }

 private:
  const std::shared_ptr<MainQueue> queue_;
  const std::thread::id main_thread_;
  const std::shared_ptr<OpenDialogs> open_ = std::make_shared<OpenDialogs>();
};

}  // namespace

DesktopServices make_desktop_services(std::shared_ptr<MainQueue> queue, std::thread::id main_thread) {
  auto save_dialog = std::make_shared<GtkSaveDialog>(std::move(queue), main_thread);
  return {std::make_shared<GioOpener>(), save_dialog, [save_dialog] { save_dialog->dismiss_all(); }};
}

}  // namespace qm::fw::gtk_backend
