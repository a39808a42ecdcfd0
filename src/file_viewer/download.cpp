#include "file_viewer/download.hpp"

#include <boost/url/parse.hpp>

#include "file_viewer/caller_check.hpp"
#include "file_viewer/messages.hpp"
#include "file_viewer/payload.hpp"

namespace qm::file_viewer {

std::optional<std::filesystem::path> local_path_of_file_url(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  if (u.scheme_id() != boost::urls::scheme::file || u.has_userinfo() || u.has_port() || u.has_query() ||
      u.has_fragment()) {
    return std::nullopt;
  }
  const std::string host = u.host();
  if (!host.empty() && host != "localhost") return std::nullopt;
  const std::string path = u.path();
  // A decoded NUL would cut the path short in the system call.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

Result<FileViewerResult> save_native_file(fw::SaveDialog* dialog, const std::shared_ptr<fw::Window>& parent,
                                          std::uint64_t document, os::Os& os, FileState& state,
                                          const std::string& request_id, const std::string& name,
                                          const std::filesystem::path& source) {
  if (dialog == nullptr) return make_error(messages::dialog_closed);
  auto answer = dialog->ask_save_path(parent, save_dialog_title, name);
  if (!answer) return make_error(messages::dialog_closed);
  const FileViewerResult cancelled{request_id, FileStatus::Cancelled};
  // The page that asked may have gone while the dialog was open.
  if (!answer.value() || !shows_document(parent, state, document) || !is_file_owner(state, request_id)) {
    return cancelled;
  }

  const fw::SaveDestination& chosen = *answer.value();
  std::optional<std::filesystem::path> destination;
  if (chosen.kind == fw::SaveDestination::Kind::Url) {
    destination = local_path_of_file_url(chosen.value);
  } else {
    destination = std::filesystem::path(chosen.value);
  }
  if (!destination || !destination->is_absolute()) return make_error(messages::choose_local);

  // Held for the whole copy, so that the ownership cannot change halfway.
  auto guard = state.data.lock();
  if (!guard) return make_error(messages::viewer_unavailable);
  if (!guard.value()->owned_by(request_id) || !shows_document(parent, state, document)) return cancelled;

  const auto content = os.read_file(source, max_decoded_bytes);
  if (!content) return make_error(messages::original_unavailable);
  // Written under no name, or a private one, so that a failure takes nothing
  // from a file that reached the chosen name meanwhile.
  auto created = os.create_staged_file(*destination, saved_file_mode);
  if (!created) return make_error(messages::choose_new_name);
  const std::unique_ptr<os::StagedFile> file = std::move(created).value();
  if (!file->write(content.value()) || !file->flush()) {
    (void)file->close();
    return make_error(messages::not_saved);
  }
  if (!file->close()) return make_error(messages::not_saved);
  const auto published = file->publish();
  if (!published) return make_error(messages::not_saved);
  if (published.value() == os::StagedFile::Published::NameTaken) return make_error(messages::choose_new_name);
  return FileViewerResult{request_id, FileStatus::Saved};
}

}  // namespace qm::file_viewer
