// The single-instance service in the running backend: over the session bus
// when there is one, else over the user's socket, whose launches reach the
// program's callback on the main thread.
#include <cstdlib>
#include <filesystem>

#include "framework/gtk/instance_socket.hpp"
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

// Checks which channel the single-instance service chooses and, for the socket, that a launch
// arrives whole. The fixture's builder hook installs a callback that puts each launch into a
// shared slot, and both tests set this hook before run. The socket test plays the second program
// itself: it forwards a launch from the body given to drive, then waits on the slot and compares.
struct SecondLaunch {
  std::vector<std::string> argv;
  std::string cwd;
  // Filled in inside the callback, the one place where the calling thread can be seen.
  bool on_main_thread = false;
};

class OneInstance : public GtkBackend {
 protected:
  void use_single_instance() {
    // Captures the slot's shared pointer, not the fixture, so the callback keeps the slot alive by
    // itself.
    configure_builder_ = [launches = launches_](AppBuilder& builder) {
      builder.add_single_instance([launches](AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd) {
        launches->set(SecondLaunch{argv, cwd, app.is_main_thread()});
      });
    };
  }
  std::shared_ptr<Slot<SecondLaunch>> launches_ = std::make_shared<Slot<SecondLaunch>>();
};

TEST_F(OneInstance, WithASessionBusLaterLaunchesComeOverIt) {
  // Needs a session bus from the environment: without an address the test fails here and is not
  // skipped.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  use_single_instance();
  const int code = run([this](AppHandle&) -> Result<void> {
    drive([](AppHandle& app) {
      ASSERT_NE(app.single_instance(), nullptr);
      EXPECT_EQ(app.single_instance()->channel(), InstanceChannel::SessionBus);
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

// The address names a missing socket instead of being unset, because without an address GLib may
// still find a bus under XDG_RUNTIME_DIR.
TEST_F(OneInstance, WithoutASessionBusLaterLaunchesComeOverTheUsersSocket) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus", 1);
  use_single_instance();
  const std::filesystem::path socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) /
                                       "com.quillmar.gtktest.instance";
  const int code = run([this, socket](AppHandle&) -> Result<void> {
    drive([this, socket](AppHandle& app) {
      ASSERT_NE(app.single_instance(), nullptr);
      EXPECT_EQ(app.single_instance()->channel(), InstanceChannel::UserSocket);
      const Launch later{{"/usr/bin/quillmar", "quillmar://auth/callback?code=1"}, "/home/someone"};
      auto answered = gtk_backend::forward_launch(socket, later, 10s);
      ASSERT_TRUE(answered) << answered.error().message;
      EXPECT_EQ(answered.value(), 0);
      // The callback runs on another thread than this body, so the launch is awaited, not read
      // directly.
      auto taken = launches_->wait();
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->argv, later.argv);
      EXPECT_EQ(taken->cwd, later.cwd);
      EXPECT_TRUE(taken->on_main_thread);
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  // Checked only after run has returned, since the socket has to exist for as long as the instance
  // serves launches.
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket went with the instance";
}

}  // namespace
}  // namespace qm::fw::gtk_test
