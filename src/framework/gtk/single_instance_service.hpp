// The single-instance service of the GTK backend. Over the session bus the
// GApplication does the work: registered as unique with
// G_APPLICATION_HANDLES_COMMAND_LINE, a later launch's g_application_run
// hands its arguments and working folder to the running instance, whose
// "command-line" signal brings them here, and ends with its answer. Without a
// session bus GLib silently lets every launch run: then a socket in the
// user's runtime folder takes that part (instance_socket.hpp). Either way a
// later launch never runs as a second instance: one whose hand-over fails
// says so and ends with code 1.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "framework/gtk/instance_socket.hpp"
#include "framework/gtk/main_queue.hpp"
#include "framework/single_instance.hpp"

namespace qm::fw::gtk_backend {

class GtkSingleInstance final : public SingleInstance {
 public:
  // Main thread, for each later launch.
  using OnLaunch = std::function<void(const Launch& launch)>;

  // How long a later launch waits for the running instance to take it.
  static constexpr std::chrono::seconds hand_over_bound{10};

  // Main thread, before `application` is registered, which must have been
  // made with G_APPLICATION_HANDLES_COMMAND_LINE. Launches that come by the
  // socket reach `on_launch` through `queue`.
  GtkSingleInstance(GApplication* application, std::string identifier, std::shared_ptr<MainQueue> queue,
                    OnLaunch on_launch, HandedArguments handed);
  ~GtkSingleInstance() override;
  GtkSingleInstance(const GtkSingleInstance&) = delete;
  GtkSingleInstance& operator=(const GtkSingleInstance&) = delete;

  // Main thread, before g_application_run. nullopt: go on and run (the one
  // instance; or, over the bus, a later launch that g_application_run hands
  // over with arguments_to_run()). A value: the launch went to the running
  // instance by the socket, or did not reach it (1, said on stderr); the
  // process ends with this code.
  std::optional<int> claim(const std::vector<std::string>& argv);
  // After claim: what g_application_run is given.
  const std::vector<std::string>& arguments_to_run() const { return run_argv_; }

  InstanceChannel channel() const override { return channel_.load(); }
  bool holds_instance() const override {
    return socket_server_ != nullptr || (channel_.load() == InstanceChannel::SessionBus && !hands_over_by_bus());
  }
  // After claim: this launch is a later one, which g_application_run hands
  // over the bus, ending with the running instance's answer.
  bool hands_over_by_bus() const { return hand_over_watch_ != nullptr; }
  // Main thread, once g_application_run has returned.
  void handed_over();

  // Main thread, when the loop ends: no more launches are taken.
  void stop();

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  std::optional<int> claim_socket(const Launch& launch);
  // The launch did not reach the running instance: said once; the exit code.
  static int not_handed_over(const std::string& why);
  void watch_hand_over();

  GApplication* const application_;  // owned by the App, which outlives this
  const std::string identifier_;
  const std::shared_ptr<MainQueue> queue_;
  const OnLaunch on_launch_;
  const HandedArguments handed_;
  std::vector<std::string> run_argv_;
  std::atomic<InstanceChannel> channel_{InstanceChannel::None};
  std::unique_ptr<InstanceSocketServer> socket_server_;
  struct HandOverWatch;
  std::shared_ptr<HandOverWatch> hand_over_watch_;
  gulong command_line_handler_ = 0;
};

}  // namespace qm::fw::gtk_backend
