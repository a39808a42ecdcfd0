// The GTK backend for the conformance suite: the loop on the main thread, the
// scenario on a driver thread, pages in the real engine.
#include <unistd.h>

#include "backend.hpp"
#include "gtk/harness.hpp"
#include "http_server.hpp"

namespace qm::fw::conformance {
namespace {

using gtk_test::Slot;

// The engine's loop holds the thread that calls run(), so the scenario and the page helpers below
// work from the driver thread and wait there for their answers.
class GtkBackend final : public Backend {
 public:
  // SIGALRM's default action ends the process. The 100 seconds count from construction and cover
  // every run made with this backend, not each one.
  GtkBackend() { alarm(100); }  // a hung run is killed, not waited for
  ~GtkBackend() override { alarm(0); }

  bool real_engine() const override { return true; }

  // Returns the application's exit code, or -1 when the build fails. A scenario that ran to its
  // end gives 7.
  int run(RunPlan plan) override {
    auto platform = make_gtk_platform(os::make_posix_os());
    AppBuilder builder(*platform);
    std::thread driver;
    // The driver starts only after the plan's own setup has succeeded, so a scenario can rely on
    // what that setup made. A failed setup returns its error with no thread started.
    builder.setup([&](AppHandle& app) -> Result<void> {
      if (plan.setup) {
        if (auto done = plan.setup(app); !done) return done;
      }
      // The scenario is copied into the thread, while app is held by reference: it stays valid
      // because the thread is joined before the application goes out of scope.
      driver = std::thread([&app, scenario = plan.scenario] {
        if (scenario) scenario(app);
        app.request_exit(7);
      });
      return {};
    });
    if (invoke_handler) builder.invoke_handler(invoke_handler);
    Context context;
    context.identifier = "com.quillmar.conformance";
    context.access = access;
    // The pages are copied here, so a change to them during a run doesn't show until the next run.
    // A path without an entry gives no asset.
    context.assets = [pages = pages](const std::string& path) -> std::optional<AssetResponse> {
      auto it = pages.find(path);
      if (it == pages.end()) return std::nullopt;
      return AssetResponse{it->second, "text/html", ""};
    };
    auto built = builder.build(std::move(context));
    if (!built) return -1;
    auto& application = *built.value();
    if (plan.before_run) plan.before_run(application.handle());
    const int code = application.run([this](AppHandle&, const RunEvent& event) { events.push_back(event_text(event)); });
    // Without a driver there is nothing to join. With one the join is required: destroying a
    // joinable std::thread ends the process.
    if (driver.joinable()) driver.join();
    return code;
  }

  // An empty optional means that no answer came; otherwise the inner result is what the evaluation
  // gave.
  std::optional<Result<std::string>> evaluate(AppHandle& app, Window& window, const std::string& script) override {
    auto answer = gtk_test::evaluate(app, window, script);
    if (!answer) return std::nullopt;
    return answer->json;
  }

  std::optional<Result<nlohmann::json>> call_from_page(AppHandle& app, Window& window, const std::string& command,
                                                       nlohmann::json args) override {
    // The bridge's end is ready once the page is.
    (void)gtk_test::eventually([&] {
      return !window.url().empty() && gtk_test::evaluate_json(app, window, "document.readyState") == "complete";
    });
    // A fresh name for each call keeps a late outcome of an earlier call from being read as this
    // one's.
    const std::string name = "call" + std::to_string(++calls_);
    // Dumping the command as JSON gives a quoted and escaped script literal: echo becomes "echo"
    // with its quotes.
    const std::string call =
        "__quillmarInvoke(" + nlohmann::json(command).dump() + ", " + args.dump() + ")";
    if (!gtk_test::start_page_call(app, window, name, call)) return std::nullopt;
    const auto outcome = gtk_test::page_call_outcome(app, window, name);
    // The outcome holds a value or an error; with neither, the call counts as unanswered.
    if (outcome.contains("value")) return Result<nlohmann::json>(outcome["value"]);
    if (outcome.contains("error")) return Result<nlohmann::json>(make_error(outcome["error"].get<std::string>()));
    return std::nullopt;
  }

  void call_from_subframe(AppHandle& app, Window& window, const std::string& command) override {
    // The frame tries the page-facing function and the bridge's own event;
    // then a top-frame call, answered after anything the frame sent.
    const std::string name = nlohmann::json(command).dump();
    // The frame posts its message last, after both attempts. The catch matters: if the function is
    // missing in the frame, the script still gets as far as the event.
    const std::string frame =
        "<script>try { window.__quillmarInvoke(" + name + "); } catch (e) {}"
        " document.dispatchEvent(new CustomEvent('quillmar-bridge-call', {cancelable: true,"
        " detail: JSON.stringify({id: 1, command: " + name + "}) + '\\n{}'}));"
        " parent.postMessage('frame-done', '*');</script>";
    // The listener is added before the frame is attached, so the frame's message can't be missed.
    // The second dump makes the whole frame source one string literal.
    const std::string attempt =
        "(() => { window.__frameDone = false;"
        " addEventListener('message', (e) => { if (e.data === 'frame-done') window.__frameDone = true; });"
        " const f = document.createElement('iframe'); f.srcdoc = " + nlohmann::json(frame).dump() + ";"
        " document.body.appendChild(f); return true; })()";
    (void)gtk_test::evaluate_json(app, window, attempt);
    (void)gtk_test::eventually([&] { return gtk_test::evaluate_json(app, window, "window.__frameDone") == true; });
    (void)call_from_page(app, window, "__after_subframe", nlohmann::json::object());
  }

  std::set<std::string> navigate_from_page(AppHandle& app, Window& window, const std::string& path,
                                           const std::vector<std::string>& redirects,
                                           const std::function<bool()>& ended) override {
    // Each step redirects to the one after it and the last answers with a page. For path /a and
    // redirects /b, /c: /a leads to /b, /b to /c, and /c is the page.
    std::vector<std::string> chain{path};
    chain.insert(chain.end(), redirects.begin(), redirects.end());
    std::map<std::string, std::string> answers;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) answers[chain[i]] = redirect_response(chain[i + 1]);
    answers[chain.back()] = html_response("<!doctype html>end");
    HttpServer server(answers);
    (void)gtk_test::evaluate_json(app, window, "location.href = " + nlohmann::json(server.origin() + path).dump() + "; 1");
    (void)gtk_test::eventually(ended);
    // Read while the local server still lives. A step that was never requested, such as one after
    // a stopped redirect, is left out.
    std::set<std::string> asked;
    for (const auto& step : chain) {
      if (server.requested(step)) asked.insert(step);
    }
    return asked;
  }

 private:
  int calls_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace qm::fw::conformance
