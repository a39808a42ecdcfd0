// The X11 global shortcuts under a real X server: keys typed with xdotool
// reach the handler on the main thread, presses and releases alike, whatever
// Caps Lock and Num Lock say; a combination another client holds is not
// registered and stays that client's.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "line_child.hpp"

namespace qm::fw::gtk_test {
namespace {

const Shortcut search = make_shortcut(modifier::control, ShortcutKey::Slash);
const Shortcut voice = make_shortcut(modifier::control | modifier::shift, ShortcutKey::Slash);

bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

// The other X client (other_x_client.c).
class OtherClient : public LineChild {
 public:
  explicit OtherClient(std::vector<std::string> arguments) : LineChild(QM_OTHER_X_CLIENT, std::move(arguments)) {}
};

std::string describe(const Shortcut& shortcut, ShortcutState state, bool on_main) {
  std::string text = state == ShortcutState::Pressed ? "press " : "release ";
  text += shortcut == search ? "search" : shortcut == voice ? "voice" : "other";
  if (!on_main) text += " off the main thread";
  return text;
}

class GlobalShortcutsTest : public GtkBackend {
 protected:
  // Adds the service with a handler that logs to keys_.
  Result<std::shared_ptr<GlobalShortcuts>> add_service(AppHandle& app) {
    return app.add_global_shortcuts([keys = keys_](AppHandle& app, const Shortcut& shortcut, ShortcutState state) {
      keys->add(describe(shortcut, state, app.is_main_thread()));
    });
  }

  // Waits until the handler has heard `count` events in all.
  bool heard(std::size_t count) {
    return eventually([&] { return keys_->entries().size() >= count; });
  }

  std::vector<std::string> heard_from(std::size_t first) const {
    auto all = keys_->entries();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }

  std::shared_ptr<Log> keys_ = std::make_shared<Log>();
};

using Events = std::vector<std::string>;

TEST_F(GlobalShortcutsTest, PressesAndReleasesReachTheHandlerWhateverTheLocks) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto service = add_service(app);
    if (!service) return service.error();
    EXPECT_TRUE(service.value()->register_shortcut(search));
    EXPECT_TRUE(service.value()->register_shortcut(voice));
    EXPECT_FALSE(add_service(app)) << "the service is added once";

    drive([this](AppHandle&) {
      ASSERT_TRUE(xdotool("key ctrl+slash"));
      ASSERT_TRUE(heard(2));
      ASSERT_TRUE(xdotool("key ctrl+shift+slash"));
      ASSERT_TRUE(heard(4));
      EXPECT_EQ(heard_from(0), (Events{"press search", "release search", "press voice", "release voice"}));

      // Caps Lock and Num Lock on.
      ASSERT_TRUE(xdotool("key Caps_Lock Num_Lock key ctrl+slash key Caps_Lock Num_Lock"));
      ASSERT_TRUE(heard(6));
      // Ctrl goes up before the key: the release still comes.
      ASSERT_TRUE(xdotool("keydown ctrl+slash keyup ctrl keyup slash"));
      ASSERT_TRUE(heard(8));
      EXPECT_EQ(heard_from(4), (Events{"press search", "release search", "press search", "release search"}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GlobalShortcutsTest, AHeldKeyRepeatsItsPressAndIsReleasedOnce) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto service = add_service(app);
    if (!service) return service.error();
    EXPECT_TRUE(service.value()->register_shortcut(search));
    EXPECT_TRUE(service.value()->register_shortcut(voice));
    drive([this](AppHandle&) {
      ASSERT_TRUE(xdotool("keydown ctrl+slash"));
      // The server's auto-repeat: held until it has repeated twice.
      const bool repeated = heard(3);
      ASSERT_TRUE(xdotool("keyup ctrl+slash"));
      ASSERT_TRUE(repeated);
      ASSERT_TRUE(eventually([&] { return keys_->contains("release search"); }));
      auto events = heard_from(0);
      EXPECT_EQ(events.back(), "release search");
      events.pop_back();
      for (const auto& event : events) EXPECT_EQ(event, "press search");

      // Shift pressed while the key repeats: search ends, voice begins.
      const std::size_t start = keys_->entries().size();
      ASSERT_TRUE(xdotool("keydown ctrl+slash"));
      ASSERT_TRUE(heard(start + 1));
      ASSERT_TRUE(xdotool("keydown shift"));
      const bool turned = eventually([&] { return keys_->contains("press voice"); });
      ASSERT_TRUE(xdotool("keyup slash shift ctrl"));
      ASSERT_TRUE(turned);
      ASSERT_TRUE(eventually([&] { return keys_->contains("release voice"); }));
      Events order;  // repeats folded
      for (const auto& event : heard_from(start)) {
        if (order.empty() || order.back() != event) order.push_back(event);
      }
      EXPECT_EQ(order, (Events{"press search", "release search", "press voice", "release voice"}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GlobalShortcutsTest, ACombinationAnotherClientHoldsIsNotRegisteredAndStaysItsOwn) {
  OtherClient holder({"hold", "ctrl"});
  ASSERT_EQ(holder.next_line(), "held");

  const int code = run([this, &holder](AppHandle& app) -> Result<void> {
    auto service = add_service(app);
    if (!service) return service.error();
    auto taken = service.value()->register_shortcut(search);
    EXPECT_FALSE(taken);
    if (!taken) {
      EXPECT_EQ(taken.error().message, "Another program holds the shortcut.");
    }
    EXPECT_TRUE(service.value()->register_shortcut(voice));

    drive([this, &holder](AppHandle&) {
      // The Caps Lock variant taken before the refusal was given back.
      OtherClient prober({"try", "ctrl+lock"});
      EXPECT_EQ(prober.next_line(), "held");

      ASSERT_TRUE(xdotool("key ctrl+slash"));
      EXPECT_EQ(holder.next_line(), "key slash ctrl");
      ASSERT_TRUE(xdotool("key ctrl+shift+slash"));
      ASSERT_TRUE(heard(2));
      EXPECT_EQ(heard_from(0), (Events{"press voice", "release voice"}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
