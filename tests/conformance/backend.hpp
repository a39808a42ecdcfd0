// The framework's guarantees, stated once and run against each backend: the
// GTK one under an X server with the real engine, the headless one in-process
// with the page's answers scripted by the test. Each test program defines
// make_backend() for its backend.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::fw::conformance {

inline const std::string index_url = "quillmar-asset://localhost/index.html";

struct RunPlan {
  // Main thread, after the build and before run().
  std::function<void(AppHandle&)> before_run;
  // Main thread, inside run().
  SetupHandler setup;
  // A thread of its own once setup is done; the run ends (code 7) when it returns.
  std::function<void(AppHandle&)> scenario;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Whether pages run in a real engine (otherwise their answers are scripted).
  virtual bool real_engine() const = 0;
  // Returns the exit code; run events are in `events` afterwards.
  virtual int run(RunPlan plan) = 0;

  // Scenario thread, each wait bounded. The answer of `script` in the window's page.
  virtual std::optional<Result<std::string>> evaluate(AppHandle& app, Window& window, const std::string& script) = 0;
  // A call through the bridge from the top frame of the window's page.
  virtual std::optional<Result<nlohmann::json>> call_from_page(AppHandle& app, Window& window,
                                                               const std::string& command, nlohmann::json args) = 0;
  // A call attempted from a frame inside the window's page; returns once it
  // would have reached the handler.
  virtual void call_from_subframe(AppHandle& app, Window& window, const std::string& command) = 0;
  // The window's page goes to `path` of a web server that answers it with a
  // redirect along `redirects` (paths), the last one with a page. Once `ended`
  // holds (a bounded wait), the paths the server was asked for.
  virtual std::set<std::string> navigate_from_page(AppHandle& app, Window& window, const std::string& path,
                                                   const std::vector<std::string>& redirects,
                                                   const std::function<bool()>& ended) = 0;

  // Set by the test before run().
  std::map<std::string, std::string> pages = {{"/index.html", "<!doctype html><title>index</title>"}};
  // Where no engine runs: the JSON answer of each script; other scripts never answer.
  std::map<std::string, Result<std::string>> page_answers;
  AccessTable access;
  InvokeHandler invoke_handler;
  // "Ready", "WindowCloseRequested:main", ...; written on the main thread.
  std::vector<std::string> events;
};

std::unique_ptr<Backend> make_backend();

std::string event_text(const RunEvent& event);

}  // namespace qm::fw::conformance
