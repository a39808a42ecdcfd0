// Global shortcuts under a Wayland session, against a stand-in desktop portal
// (stand_in_portal.c) on the test's own session bus: both shortcuts go to the
// portal in one bind, its Activated and Deactivated signals reach the handler
// as presses and releases on the main thread, and no key is grabbed on the X
// server. Without the portal, without its interface or with the user's refusal
// nothing is registered, and still nothing is grabbed.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "line_child.hpp"

namespace qm::fw::gtk_test {
namespace {

const Shortcut search = make_shortcut(modifier::control, ShortcutKey::Slash);
const Shortcut voice = make_shortcut(modifier::control | modifier::shift, ShortcutKey::Slash);
const std::vector<GlobalShortcuts::Request> both = {{search, "Quick search"}, {voice, "Voice call"}};

using Lines = std::vector<std::string>;

class PortalShortcutsTest : public GtkBackend {
 protected:
  // Each test runs in a process of its own: the session type is this process's.
  void SetUp() override {
    GtkBackend::SetUp();
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  }

  Result<std::shared_ptr<GlobalShortcuts>> add_service(AppHandle& app) {
    return app.add_global_shortcuts([keys = keys_](AppHandle& app, const Shortcut& shortcut, ShortcutState state) {
      std::string text = state == ShortcutState::Pressed ? "press " : "release ";
      text += shortcut == search ? "search" : shortcut == voice ? "voice" : "other";
      if (!app.is_main_thread()) text += " off the main thread";
      keys->add(text);
    });
  }

  // Whether another X client can take the combination: this program holds no grab of it.
  static bool free_on_x(const std::string& modifiers) {
    LineChild prober(QM_OTHER_X_CLIENT, {"try", modifiers});
    return prober.next_line() == "held";
  }

  std::shared_ptr<Log> keys_ = std::make_shared<Log>();
};

TEST_F(PortalShortcutsTest, OneBindTakesBothAndThePortalsSignalsArePressesAndReleases) {
  LineChild portal(QM_STAND_IN_PORTAL, {"accept"});
  ASSERT_EQ(portal.next_line(), "ready");

  const int code = run([&](AppHandle& app) -> Result<void> {
    auto service = add_service(app);
    if (!service) return service.error();
    const auto results = service.value()->register_shortcuts(both);
    EXPECT_EQ(results.size(), 2u);
    for (const auto& result : results) EXPECT_TRUE(result) << result.error().message;

    drive([&](AppHandle&) {
      EXPECT_EQ(portal.next_line().rfind("session /org/freedesktop/portal/desktop/session/", 0), 0u);
      EXPECT_EQ(portal.next_line(), "bind ctrl-slash=CTRL+slash ctrl-shift-slash=CTRL+SHIFT+slash");
      EXPECT_TRUE(free_on_x("ctrl"));
      EXPECT_TRUE(free_on_x("ctrl+shift"));

      // A held key may repeat its activation; one deactivation ends it.
      for (const char* line : {"activate unknown", "activate ctrl-slash", "activate ctrl-slash", "deactivate ctrl-slash",
                               "activate ctrl-shift-slash", "deactivate ctrl-shift-slash"}) {
        ASSERT_TRUE(portal.send(line));
        ASSERT_EQ(portal.next_line(), "sent");
      }
      ASSERT_TRUE(keys_->wait_for("release voice"));
      EXPECT_EQ(keys_->entries(),
                (Lines{"press search", "press search", "release search", "press voice", "release voice"}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  portal.close_input();
  EXPECT_EQ(portal.next_line(), "") << "one session and one bind in all";
}

struct Unwilling {
  const char* portal;  // the stand-in's mode; none: no portal at all
  bool asked;          // whether the bind reaches it
};

void PrintTo(const Unwilling& unwilling, std::ostream* out) { *out << (unwilling.portal ? unwilling.portal : "absent"); }

class UnwillingPortalTest : public PortalShortcutsTest, public testing::WithParamInterface<Unwilling> {};

TEST_P(UnwillingPortalTest, NothingIsRegisteredOrGrabbed) {
  std::optional<LineChild> portal;
  if (GetParam().portal) {
    portal.emplace(QM_STAND_IN_PORTAL, std::vector<std::string>{GetParam().portal});
    ASSERT_EQ(portal->next_line(), "ready");
  }
  const int code = run([&](AppHandle& app) -> Result<void> {
    auto service = add_service(app);
    if (!service) return service.error();
    for (const auto& result : service.value()->register_shortcuts(both)) EXPECT_FALSE(result);
    EXPECT_FALSE(service.value()->register_shortcut(search));
    drive([&](AppHandle&) {
      EXPECT_TRUE(free_on_x("ctrl"));
      EXPECT_TRUE(free_on_x("ctrl+shift"));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  if (portal && GetParam().asked) {
    EXPECT_EQ(portal->next_line().rfind("session ", 0), 0u);
    EXPECT_EQ(portal->next_line(), "bind ctrl-slash=CTRL+slash ctrl-shift-slash=CTRL+SHIFT+slash");
  }
}

INSTANTIATE_TEST_SUITE_P(Portals, UnwillingPortalTest,
                         testing::Values(Unwilling{nullptr, false}, Unwilling{"bare", false},
                                         Unwilling{"refuse", true}),
                         [](const testing::TestParamInfo<Unwilling>& info) {
                           return std::string(info.param.portal ? info.param.portal : "absent");
                         });

}  // namespace
}  // namespace qm::fw::gtk_test
