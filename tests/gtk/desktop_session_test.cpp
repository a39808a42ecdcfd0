// What the backend reads from the environment before it starts: whether the
// session is a Wayland one, and whether the web engine's DMA-BUF renderer is
// turned off (only on NVIDIA's driver, and never over the user's own choice).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "framework/gtk/global_shortcuts.hpp"
#include "framework/gtk/web_renderer.hpp"
#include "os/environment.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {
namespace {

// Checks two decisions that rest on environment variables, using a map in place of the process's
// environment so that the machine running the tests has no influence. is_wayland_session only
// reads the map. choose_web_renderer may also write to it, so the test reads the switch back
// afterwards and compares. The presence of the driver is played by a path that either exists or
// does not. Both tests depend on get telling an unset variable from one set to an empty text.
class FakeEnvironment final : public os::Environment {
 public:
  explicit FakeEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void set(const std::string& name, const std::string& value) override { values_[name] = value; }

 private:
  std::map<std::string, std::string> values_;
};

TEST(DesktopSession, WaylandIsToldByItsDisplayOrTheSessionType) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool wayland;
  };
  // The Wayland display decides even when an X display is set beside it, as happens with XWayland.
  // An empty WAYLAND_DISPLAY counts as none.
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", ""}}, false},
      {{{"XDG_SESSION_TYPE", "wayland"}}, true},
      {{{"XDG_SESSION_TYPE", "x11"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.environment));
    EXPECT_EQ(is_wayland_session(FakeEnvironment(c.environment)), c.wayland);
  }
}

TEST(DesktopSession, TheDmabufRendererIsTurnedOffOnlyOnTheNvidiaDriverAndOnlyWhenUnset) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("qm-renderer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path marker = folder / "version";
  // The temporary stream is destroyed at the end of this statement, so the text is written and the
  // file closed before anything looks for it.
  std::ofstream(marker) << "NVRM version: test\n";
  const std::filesystem::path no_marker = folder / "absent";
  auto system = os::make_posix_os();

  struct Case {
    std::optional<std::string> user_value;
    bool driver;
    std::optional<std::string> result;
  };
  // Only the first row expects a change: nothing set and the driver there gives "1". In the others
  // the value found is the value left, so a user's "0" survives the driver.
  const Case cases[] = {
      {std::nullopt, true, "1"},
      {std::nullopt, false, std::nullopt},
      {"0", true, "0"},
      {"1", true, "1"},
      {"0", false, "0"},
      {"", true, ""},  // set, if empty: the user's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.user_value) + (c.driver ? " with the driver" : " without"));
    std::map<std::string, std::string> values;
    // The key is added only when the case has a value; storing an empty text for nullopt would
    // turn "unset" into "set by the user".
    if (c.user_value) values[dmabuf_renderer_switch] = *c.user_value;
    FakeEnvironment environment(values);
    choose_web_renderer(environment, *system, c.driver ? marker : no_marker);
    EXPECT_EQ(environment.get(dmabuf_renderer_switch), c.result);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qm::fw::gtk_backend
