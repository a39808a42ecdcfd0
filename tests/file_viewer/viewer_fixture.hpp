// The file viewer behind the real dispatcher and bridge gate, on a headless
// application with a fake OS under a private folder.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "config/hosts.hpp"
#include "config/permissions.hpp"
#include "file_viewer/file_state.hpp"
#include "file_viewer/register.hpp"
#include "file_viewer/native_file_viewer.hpp"
#include "framework/headless/headless_platform.hpp"
#include "shell/dispatcher.hpp"

namespace qm::file_viewer::testing {

using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using fw::headless::HeadlessWindow;
using Json = nlohmann::json;

// `run` gives this to the application as its identifier and `root()` uses it as a folder name, so
// both must go on reading the same constant.
inline constexpr const char* test_identifier = "io.quillmar.test";
// The three ids differ from one another; PagePayload starts with `id_a`, so a test with two
// requests has to set another id on one of them.
inline constexpr const char* id_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* id_b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* id_c = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The path is joined straight onto the host, so it must begin with a slash.
inline std::string www_url(const std::string& path = "/app") { return "https://" + config::www_host() + path; }

// The size is passed along with the pointer, so text with NUL bytes inside is encoded whole.
inline std::string base64_of(const std::string& text) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A file that can't be opened reads as an empty string, the same as an empty file; check existence
// separately where the difference matters.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An existing file is truncated first. The stream is a temporary, so it's flushed and closed
// before the function returns and the file can be read at once.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Follows symbolic links and keeps just the nine permission bits: a regular file with st_mode
// 0100600 gives 0600. A failed stat gives 0, as does a file with no permissions at all.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// A payload as a page builds it; tests change single fields.
struct PagePayload {
  std::string contract = "qx-native-file-viewer-v1";
  // Held as Json, not as an int, so that a test can also send a version of another type.
  Json version = 1;
  std::string request_id = id_a;
  std::string action = "preview";
  std::string name = "notes.md";
  std::string mime_type = "text/markdown";
  std::string base64 = base64_of("hello");

  Json json() const {
    return {{"contract", contract}, {"version", version}, {"requestId", request_id}, {"action", action},
            {"name", name},         {"mimeType", mime_type}, {"base64", base64}};
  }
  // The perform command takes its request nested under `payload`, unlike retire, whose `requestId`
  // stands at the top level.
  Json args() const { return {{"payload", json()}}; }
};

// Json objects compare by key, so the order of the fields here doesn't matter to an equality
// check.
inline Json status_of(const std::string& id, const char* status) { return {{"requestId", id}, {"status", status}}; }

// A success comes back as "(ok) " and the reply's JSON, so a test that expects an error text fails
// with the unexpected reply in its message.
inline std::string error_of(const Result<Json>& reply) { return reply.ok() ? "(ok) " + reply.value().dump() : reply.error().message; }

// What a test's steps work with: `start` sends a call without waiting, `wait` pumps the loop for
// its reply, and `call` does both. It keeps a plain reference to the application, so it must not
// outlive the steps it was passed to.
class Session {
 public:
  Session(HeadlessApp& app, std::shared_ptr<HeadlessWindow> main) : app_(app), main_(std::move(main)) {}

  HeadlessApp& app() { return app_; }
  HeadlessWindow& main() { return *main_; }
  std::shared_ptr<fw::Window> main_ptr() { return main_; }

  using Slot = std::shared_ptr<std::optional<Result<Json>>>;

  // A page call from window `main`; the reply lands in the slot.
  Slot start(const std::string& command, Json args) {
    // The callback owns a share of the slot, so a reply that comes after `wait` has given up still
    // writes to live memory. An empty optional means no reply yet.
    auto slot = std::make_shared<std::optional<Result<Json>>>();
    app_.invoke("main", command, std::move(args), [slot](Result<Json> reply) { *slot = std::move(reply); });
    return slot;
  }
  // Moves the result out but leaves the optional engaged, so a second wait on the same slot would
  // get a moved-from result. On timeout the caller gets an ordinary error, "no reply".
  Result<Json> wait(const Slot& slot) {
    if (!until([&] { return slot->has_value(); })) return make_error("no reply");
    return std::move(**slot);
  }
  Result<Json> call(const std::string& command, Json args) { return wait(start(command, std::move(args))); }
  Result<Json> perform(const PagePayload& payload) { return call("tarn_file_viewer_perform", payload.args()); }
  Result<Json> retire(const std::string& id) { return call("tarn_file_viewer_retire", {{"requestId", id}}); }

  // Pumps the main loop until `done` holds (bounded, real time).
  bool until(const std::function<bool()>& done) { return app_.pump_until(done, std::chrono::seconds(30)); }

 private:
  HeadlessApp& app_;
  std::shared_ptr<HeadlessWindow> main_;
};

class ViewerTest : public ::testing::Test {
 protected:
  ViewerTest() {
    // mkdtemp replaces the six X characters in place, so the string must be writable, and
    // afterwards it holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-fv-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The "os" part is repeated in `root()`; change both together.
    os_ = std::make_shared<FakeOs>(dir_ / "os");
    platform_ = std::make_unique<HeadlessPlatform>(os_);
    // The preview watcher moves only as far as a test advances the clock.
    os_->fake_clock().hold_sleepers(true);
  }
  ~ViewerTest() override {
    // Members are destroyed only after this body, so the clock is still there to be let go.
    os_->fake_clock().hold_sleepers(false);
    std::error_code ignored;
    // The overload with an error code doesn't throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs `steps` inside the loop, window `main` showing `url`.
  void run(const std::function<void(Session&)>& steps, const std::string& url = www_url()) {
    fw::AppBuilder builder(*platform_);
    fw::Registry registry(builder);
    // Has to come before the two reads of `registry.commands()` below: the dispatcher and the
    // access table are both built from that list.
    register_subsystem(registry);
    // Points into the local `registry`, so it must not be used once `run` has returned.
    lifecycle_ = &registry.lifecycle();
    if (single_instance_) builder.add_single_instance([](fw::AppHandle&, const std::vector<std::string>&, const std::string&) {});
    builder.add_service(fw::ServiceKind::Opener);
    builder.add_service(fw::ServiceKind::Dialog);
    builder.invoke_handler(shell::make_invoke_handler(registry.commands()));
    fw::Context context;
    context.identifier = test_identifier;
    context.access = config::resolved_access_table(registry.commands());
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.ok());
    // Swaps the fixture's fresh state for the application's, so `idle()` looks at what the
    // commands really change. Nothing swaps it back afterwards.
    state_ = app.value()->handle().state().try_get<FileState>();
    ASSERT_TRUE(state_);
    // Captures `steps` and `url` by reference, which holds because the driver runs inside `run()`
    // below. A failed ASSERT in here leaves just this lambda.
    platform_->set_driver([&](HeadlessApp& headless) {
      fw::WindowConfig config;
      config.label = "main";
      // As the shell wires window `main`.
      config.page_load_listeners = {main_page_load_handler(headless)};
      auto created = headless.create_window(config);
      ASSERT_TRUE(created.ok());
      auto main = headless.headless_window("main");
      // Set before the first step, since the gate judges a call by the URL of its window.
      main->set_url(url);
      Session session(headless, main);
      steps(session);
    });
    (void)app.value()->run({});
  }

  std::filesystem::path root() const { return dir_ / "os" / "local" / test_identifier / "file-previews"; }
  std::filesystem::path request_dir(const std::string& id) const { return root() / id; }
  // The operation is read under the state's lock; if the lock can't be had, the answer is false,
  // not idle.
  bool idle() {
    auto guard = state_->data.lock();
    return guard && !guard.value()->current_operation;
  }
  // A missing root sets the error code and gives an empty list. Plain files would be listed too,
  // and the names are sorted because directory order is unspecified.
  std::vector<std::string> request_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  os::fake::FakeClock& clock() { return os_->fake_clock(); }

  std::filesystem::path dir_;
  // Whether `run` adds the single-instance service (the headless one holds the instance).
  bool single_instance_ = false;
  // The subsystem's setup and exit steps while `run` runs (the shell runs them in the program).
  const fw::Lifecycle* lifecycle_ = nullptr;
  std::shared_ptr<FakeOs> os_;
  std::unique_ptr<HeadlessPlatform> platform_;
  // The managed one while `run` runs; tests of single steps use this fresh one.
  std::shared_ptr<FileState> state_ = std::make_shared<FileState>();
};

}  // namespace qm::file_viewer::testing
