#include "file_viewer/prepare.hpp"

#include "common/base64.hpp"
#include "file_viewer/messages.hpp"
#include "file_viewer/payload.hpp"
#include "file_viewer/private_folders.hpp"

namespace qm::file_viewer {
namespace {

// Everything the longest accepted text can decode to; the size rule comes after.
constexpr std::size_t largest_decodable = max_base64_chars / 4 * 3;

Result<void> write_new_file(os::Directory& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  auto file = folder.create_new_file(name, private_file_mode);
  if (!file) return file.error();
  if (auto written = file.value()->write(bytes); !written) return written;
  return file.value()->close();
}

}  // namespace

Result<std::filesystem::path> preview_root(os::Os& os, const std::string& identifier) {
  auto base = os.local_app_data_dir(identifier);
  if (!base) return base.error();
  return base.value() / preview_folder_name;
}

Result<std::filesystem::path> prepare_native_file(os::Os& os, std::string base64, const std::string& request_id,
                                                  const std::string& name, FileState& state,
                                                  const std::filesystem::path& root) {
  auto decoded = base64_decode_strict(base64, largest_decodable);
  std::string().swap(base64);
  if (!decoded) return make_error(messages::original_unavailable);
  const std::vector<std::uint8_t> bytes = std::move(decoded).value();
  if (bytes.empty() || bytes.size() > max_decoded_bytes || !is_file_owner(state, request_id)) {
    return make_error(messages::owner_changed);
  }

  auto opened_root = open_preview_root(os, root, true);
  if (!opened_root) return make_error(messages::not_prepared);
  os::Directory& root_dir = *opened_root.value();
  // An existing folder (left over from an earlier run) is not ours to touch.
  if (!root_dir.create_directory(request_id, private_folder_mode)) return make_error(messages::not_prepared);
  bool written = false;
  {
    // The payload rules keep the name a single plain component; the folder refuses any other.
    auto request_dir = root_dir.open_directory(request_id);
    written = request_dir && write_new_file(*request_dir.value(), name, bytes);
  }  // closed before anything removes it
  if (!written) {
    remove_request_folder(root_dir, request_id);
    return make_error(messages::not_prepared);
  }

  {
    auto guard = state.data.lock();
    // The folder stays: with a poisoned lock nothing in the state may change.
    if (!guard) return make_error(messages::viewer_unavailable);
    auto& data = *guard.value();
    if (data.owned_by(request_id)) {
      data.current_operation->set_request_dir(root / request_id, std::move(opened_root).value());
      return root / request_id / name;
    }
  }
  remove_request_folder(root_dir, request_id);
  return make_error(messages::owner_changed);
}

}  // namespace qm::file_viewer
