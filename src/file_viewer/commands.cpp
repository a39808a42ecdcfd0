#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/oneshot.hpp"
#include "file_viewer/caller_check.hpp"
#include "file_viewer/download.hpp"
#include "file_viewer/messages.hpp"
#include "file_viewer/native_file_viewer.hpp"
#include "file_viewer/payload.hpp"
#include "file_viewer/prepare.hpp"
#include "file_viewer/preview.hpp"
#include "file_viewer/results.hpp"

namespace qm::file_viewer {
namespace {

// Decoding and writing 64 MiB takes well under a second; this only guards
// against a worker that never ends.
constexpr auto preparation_bound = std::chrono::minutes(10);
// The dialog's own bound plus the copy.
constexpr auto save_bound = fw::SaveDialog::answer_bound + std::chrono::minutes(10);

// Releases the request's operation when the command ends, unless it is kept
// (a presented preview stays current until it is retired or expires).
class ReleaseOnExit {
 public:
  ReleaseOnExit(FileState& state, std::string request_id) : state_(state), request_id_(std::move(request_id)) {}
  ~ReleaseOnExit() {
    if (!kept_) release_file_operation(state_, request_id_);
  }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  void keep() { kept_ = true; }

 private:
  FileState& state_;
  const std::string request_id_;
  bool kept_ = false;
};

// Runs `work` on a blocking worker and waits for its value up to `bound`;
// nullopt when the worker ended without one (it threw, or the bound passed).
template <class T, class Work>
std::optional<T> run_on_worker(fw::Runtime& runtime, os::Clock& clock, std::chrono::nanoseconds bound, Work work) {
  auto [sender, receiver] = oneshot::channel<T>();
  auto shared_sender = std::make_shared<oneshot::Sender<T>>(std::move(sender));
  runtime.spawn([shared_sender, work = std::move(work)]() mutable {
    try {
      shared_sender->send(work());
    } catch (...) {
      // The sender goes away unsent: the waiter sees a worker that ended abnormally.
    }
  });
  auto outcome = receiver.recv_for(clock, bound);
  if (!outcome) return std::nullopt;
  return std::move(outcome).value();
}

Result<nlohmann::json> reply(Result<FileViewerResult> outcome) {
  if (!outcome) return outcome.error();
  return file_status_value(outcome.value());
}

// Takes the request on as the one current operation.
Result<void> begin_operation(FileState& state, const Payload& payload) {
  auto guard = state.data.lock();
  if (!guard) return make_error(messages::viewer_unavailable);
  auto& data = *guard.value();
  if (data.retired_ids.contains(payload.request_id)) return make_error(messages::owner_changed);
  if (data.current_operation) return make_error(messages::close_current_first);
  data.current_operation.emplace(payload.request_id, payload.action);
  return {};
}

}  // namespace

Result<nlohmann::json> status_command(const std::shared_ptr<fw::Window>& window) {
  if (!is_trusted_main_webview(window.get())) return make_error(messages::unavailable_here);
  return file_viewer_info();
}

Result<nlohmann::json> retire_command(const std::shared_ptr<fw::Window>& window, FileState& state,
                                      const std::string& request_id) {
  if (!is_trusted_main_webview(window.get()) || !is_uuid_text(request_id)) {
    return make_error(messages::invalid_request);
  }
  auto guard = state.data.lock();
  if (!guard) return make_error(messages::viewer_unavailable);
  auto& data = *guard.value();
  data.retired_ids.insert(request_id);
  // A preview ends here, also one kept aside for a page that went away, its
  // folder removed under the lock; a download finds out at its next ownership
  // check.
  auto& current = data.current_operation;
  if (current && current->request_id() == request_id && current->action() == "preview") current.reset();
  data.kept_previews.erase(request_id);
  return file_status_value({request_id, FileStatus::Retired});
}

Result<nlohmann::json> perform_command(fw::AppHandle& app, const std::shared_ptr<fw::Window>& window,
                                       FileState& state, const nlohmann::json& payload_value) {
  // The document that sent the request; a reload or navigation commits another.
  const std::uint64_t document = state.main_document.load();
  auto read = read_payload(payload_value);
  if (!read) return read.error();
  Payload payload = std::move(read).value();

  if (!is_trusted_main_webview(window.get())) return make_error(messages::unavailable_here);
  if (!follows_payload_rules(payload)) return make_error(messages::original_unavailable);
  auto root = preview_root(app.os(), app.context().identifier);
  if (!root) return make_error(messages::viewer_unavailable);
  if (auto begun = begin_operation(state, payload); !begun) return begun.error();

  const std::string id = payload.request_id;
  ReleaseOnExit release(state, id);
  const std::shared_ptr<FileState> shared_state = state.shared_from_this();
  const std::shared_ptr<os::Os> os = app.shared_os();

  auto prepared = run_on_worker<Result<std::filesystem::path>>(
      app.runtime(), app.os().clock(), preparation_bound,
      [os, shared_state, id, name = payload.name, base64 = std::move(payload.base64),
       root = std::move(root).value()]() mutable {
        return prepare_native_file(*os, std::move(base64), id, name, *shared_state, root);
      });
  if (!prepared) return make_error(messages::not_prepared);
  if (!prepared->ok()) return prepared->error();
  const std::filesystem::path file = prepared->value();

  // The page may have navigated, or retired the id, while the file was written.
  if (!shows_document(window, state, document) || !is_file_owner(state, id)) return make_error(messages::owner_changed);

  if (payload.action == "preview") {
    auto presented = present_preview(app.opener().get(), os, shared_state, id, file);
    if (presented) release.keep();
    return reply(std::move(presented));
  }

  auto saved = run_on_worker<Result<FileViewerResult>>(
      app.runtime(), app.os().clock(), save_bound,
      [dialog = app.save_dialog(), window, os, shared_state, id, name = payload.name, file, document] {
        return save_native_file(dialog.get(), window, document, *os, *shared_state, id, name, file);
      });
  if (!saved) return make_error(messages::not_saved);
  return reply(std::move(*saved));
}

}  // namespace qm::file_viewer
