/*
 * Makes one process the running instance and passes later launches to it. claim() registers the
 * GApplication; with a bus connection GLib decides who is first, and without one claim_socket()
 * decides over a user socket. Later launches come in through on_command_line() or the socket's
 * deliver callback, and both end in on_launch_. Over the bus the hand-over itself happens inside
 * g_application_run, after claim(), so a watch thread limits the wait until handed_over() is
 * called.
 */
#include "framework/gtk/single_instance_service.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "framework/gtk/gobject_ptr.hpp"
#include "os/os.hpp"
#include "os/thread.hpp"

namespace qm::fw::gtk_backend {
namespace {

std::string current_folder() {
  GCharPtr folder(g_get_current_dir());
  return folder ? folder.get() : "";
}

void say_unavailable(const std::string& why) {
  std::fprintf(stderr, "Quillmar single instance unavailable: %s\n", why.c_str());
}

}  // namespace

GtkSingleInstance::GtkSingleInstance(GApplication* application, std::string identifier,
                                     std::shared_ptr<MainQueue> queue, OnLaunch on_launch, HandedArguments handed)
    : application_(application),
      identifier_(std::move(identifier)),
      queue_(std::move(queue)),
      on_launch_(std::move(on_launch)),
      handed_(std::move(handed)) {
  // The handler holds a raw `this`, so the id is kept for the destructor to disconnect; a signal
  // after that would reach a destroyed object.
  command_line_handler_ = g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
}

GtkSingleInstance::~GtkSingleInstance() {
  stop();
  if (command_line_handler_ != 0) g_signal_handler_disconnect(application_, command_line_handler_);
}

// The destructor calls this again; resetting an empty pointer does nothing.
void GtkSingleInstance::stop() { socket_server_.reset(); }

int GtkSingleInstance::not_handed_over(const std::string& why) {
  std::fprintf(stderr, "Quillmar is running already, and this launch did not reach it: %s\n", why.c_str());
  return 1;
}

std::optional<int> GtkSingleInstance::claim(const std::vector<std::string>& argv) {
  // The full arguments stay in place when this process runs as the instance; the reduced list
  // replaces them below just for a bus hand-over.
  run_argv_ = argv;
  // Only what the running instance uses goes to it, within one bound on either way.
  const Launch handed{handed_ ? handed_(argv) : argv, current_folder()};
  ErrorSlot error;
  // Registration comes first: whether the application is remote, and its bus connection, are known
  // only afterwards.
  if (!g_application_register(application_, nullptr, error.out())) {
    // Another process holds the name but does not answer.
    return not_handed_over(error ? error.get()->message : "registration failed");
  }
  if (g_application_get_is_remote(application_)) {
    channel_ = InstanceChannel::SessionBus;
    // A launch that does not pass the check ends with code 1 before the watch starts.
    if (auto fits = check_launch(handed); !fits) return not_handed_over(fits.error().message);
    run_argv_ = handed.argv;
    watch_hand_over();
    return std::nullopt;
  }
  if (g_application_get_dbus_connection(application_) != nullptr) {
    channel_ = InstanceChannel::SessionBus;
    return std::nullopt;
  }
  return claim_socket(handed);
}

// Without usable paths or a claim this returns nullopt and leaves the channel at None, so the
// program still runs, as an instance that later launches cannot find.
std::optional<int> GtkSingleInstance::claim_socket(const Launch& launch) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  auto paths = instance_socket_paths(runtime ? runtime : "", identifier_);
  if (!paths) {
    say_unavailable(paths.error().message);
    return std::nullopt;
  }
  // Launches that come by the socket wait in the queue until the loop runs.
  std::weak_ptr<MainQueue> weak_queue = queue_;
  // Holds a copy of the callback and a weak reference to the queue, not `this`: a launch that
  // arrives after the queue is gone is dropped.
  auto deliver = [weak_queue, on_launch = on_launch_](Launch later) {
    if (auto queue = weak_queue.lock()) {
      (void)queue->post([on_launch, later = std::move(later)] { on_launch(later); });
    }
  };
  auto claimed = claim_instance_socket(paths.value(), launch, std::move(deliver), hand_over_bound);
  if (!claimed) {
    say_unavailable(claimed.error().message);
    return std::nullopt;
  }
  channel_ = InstanceChannel::UserSocket;
  if (claimed.value().hand_over_failed) return not_handed_over(claimed.value().hand_over_failed->message);
  if (claimed.value().forwarded_exit_code) return claimed.value().forwarded_exit_code;
  // Reached when the launch was neither forwarded nor failed; holds_instance() reads this pointer
  // on the socket path.
  socket_server_ = std::move(claimed.value().server);
  return std::nullopt;
}

// Shared by the main thread and the watch thread, so it outlives whichever lets go first.
struct GtkSingleInstance::HandOverWatch {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
};

// GLib waits for the running instance's answer to the arguments without a
// bound of its own, in a loop of its own: a thread keeps the bound.
void GtkSingleInstance::watch_hand_over() {
  auto watch = std::make_shared<HandOverWatch>();
  // Set even if the thread does not start, because hands_over_by_bus() reads it as the mark of a
  // later launch.
  hand_over_watch_ = watch;
  auto started = os::Thread::start({"qm-hand-over", 0}, [watch] {
    std::unique_lock lock(watch->mutex);
    const MonotonicTime deadline = deadline_after(os::system_clock(), hand_over_bound);
    // The predicate covers an answer that came before this thread took the lock, as well as
    // spurious wakeups.
    if (os::system_clock().wait_until(lock, watch->done_changed, deadline, [&] { return watch->done; })) return;
    // The main thread may still be blocked inside g_application_run, so the process ends from here
    // with code 1, running no destructors or exit handlers.
    std::_Exit(not_handed_over("The running instance did not take the launch in time."));
  });
  if (started) started.value().detach();
}

void GtkSingleInstance::handed_over() {
  if (!hand_over_watch_) return;
  {
    // Setting the flag under the mutex keeps the notification from falling between the watch
    // thread's check and its sleep.
    std::lock_guard lock(hand_over_watch_->mutex);
    hand_over_watch_->done = true;
  }
  hand_over_watch_->done_changed.notify_all();
}

// GLib gives the returned 0 to the later launch as its exit code.
int GtkSingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  // This launch's own arguments come here too, and are not a later launch.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  run_guarded("a later launch", [&] {
    int argc = 0;
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> raw(
        g_application_command_line_get_arguments(command_line, &argc), &g_strfreev);
    Launch launch;
    for (int i = 0; i < argc; ++i) launch.argv.emplace_back(raw.get()[i] ? raw.get()[i] : "");
    // The folder string belongs to `command_line` and is not freed here, unlike the argument array
    // above.
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    launch.cwd = cwd ? cwd : "";
    static_cast<GtkSingleInstance*>(self)->on_launch_(launch);
  });
  return 0;
}

}  // namespace qm::fw::gtk_backend
