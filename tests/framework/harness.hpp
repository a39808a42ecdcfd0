// A headless application on a fake OS under a private temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/headless/headless_platform.hpp"

namespace qm::fw::headless::testing {

// Owns one freshly made folder and deletes it, with its contents, on destruction.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and it holds the final path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-fw-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code, a file system error during removal is dropped instead of being thrown
    // out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Two copies would name the same folder, and the first one destroyed would delete it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const char* kind_name(RunEvent::Kind kind) {
  switch (kind) {
    case RunEvent::Kind::Ready: return "Ready";
    case RunEvent::Kind::ExitRequested: return "ExitRequested";
    case RunEvent::Kind::Exit: return "Exit";
    case RunEvent::Kind::WindowCloseRequested: return "WindowCloseRequested";
    case RunEvent::Kind::WindowDestroyed: return "WindowDestroyed";
  }
  // Reached only for a value outside the listed kinds.
  return "?";
}

// "Ready", "ExitRequested 0", "WindowDestroyed main", ...
inline std::string describe(const RunEvent& event) {
  std::string text = kind_name(event.kind);
  // Tests whether a code is present, not whether it is nonzero, so an exit code of 0 still shows
  // as "ExitRequested 0".
  if (event.exit_code) text += " " + std::to_string(*event.exit_code);
  if (!event.window_label.empty()) text += " " + event.window_label;
  return text;
}

using os::fake::FakeOs;

// The member order matters: the fake OS is built from the folder's path and the platform from the
// OS. Destruction runs backwards, so the folder goes last.
struct Harness {
  TempDir dir;
  std::shared_ptr<FakeOs> os = std::make_shared<FakeOs>(dir.path());
  HeadlessPlatform platform{os};
  std::vector<std::string> events;  // run events and test marks, in order
  AccessTable access;                // what the bridge admits

  // The access table is copied into the context here, so a test fills it before building.
  std::unique_ptr<Application> build(const std::function<void(AppBuilder&)>& configure = {}) {
    AppBuilder builder(platform);
    if (configure) configure(builder);
    Context context;
    context.identifier = "io.quillmar.test";
    context.access = access;
    auto built = builder.build(std::move(context));
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }

  // Builds, runs `driver` inside the loop and returns the exit code.
  int run(const std::function<void(HeadlessApp&)>& driver,
          const std::function<void(AppBuilder&)>& configure = {}) {
    // The application lives only until this function returns; a driver must not let its
    // HeadlessApp reference outlive the run.
    auto app = build(configure);
    platform.set_driver(driver);
    return app->run([this](AppHandle&, const RunEvent& event) { events.push_back(describe(event)); });
  }

  static WindowConfig window(std::string label, LogicalSize size = {800, 600}, bool center = false) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = WebviewUrl::local("index.html");
    config.inner_size = size;
    config.center = center;
    return config;
  }

  // Gives null after a failed creation, so callers check before use. The downcast relies on the
  // headless platform creating HeadlessWindow objects.
  static std::shared_ptr<HeadlessWindow> open(HeadlessApp& app, WindowConfig config) {
    auto created = app.create_window(std::move(config));
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
    if (!created) return nullptr;
    return std::static_pointer_cast<HeadlessWindow>(created.value());
  }
};

inline Monitor monitor(std::string name, PhysicalRect bounds, PhysicalRect work_area, double scale = 1.0) {
  Monitor m;
  m.name = std::move(name);
  m.bounds = bounds;
  m.work_area = work_area;
  m.scale_factor = scale;
  return m;
}

}  // namespace qm::fw::headless::testing
