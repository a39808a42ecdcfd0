#include "file_viewer/prepare.hpp"

#include "common/base64.hpp"
#include "file_viewer/messages.hpp"
#include "file_viewer/payload.hpp"

namespace qm::file_viewer {
namespace {

// Everything the longest accepted text can decode to; the size rule comes after.
constexpr std::size_t kLargestDecodable = max_base64_chars / 4 * 3;

Result<void> write_new_file(os::Os& os, const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  auto file = os.create_new_file(path, private_file_mode);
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
  auto decoded = base64_decode_strict(base64, kLargestDecodable);
  std::string().swap(base64);
  if (!decoded) return make_error(messages::original_unavailable);
  const std::vector<std::uint8_t> bytes = std::move(decoded).value();
  if (bytes.empty() || bytes.size() > max_decoded_bytes || !is_file_owner(state, request_id)) {
    return make_error(messages::owner_changed);
  }

  if (!os.create_directories(root, private_folder_mode)) return make_error(messages::not_prepared);
  const std::filesystem::path request_dir = root / request_id;
  // An existing folder (left over from an earlier run) is not ours to touch.
  if (!os.create_directory(request_dir, private_folder_mode)) return make_error(messages::not_prepared);
  const std::filesystem::path file = request_dir / name;
  // The payload rules keep the name a single plain component; this holds the line.
  if (file.parent_path() != request_dir || !write_new_file(os, file, bytes)) {
    (void)os.remove_all(request_dir);
    return make_error(messages::not_prepared);
  }

  {
    auto guard = state.data.lock();
    // The folder stays: with a poisoned lock nothing in the state may change.
    if (!guard) return make_error(messages::viewer_unavailable);
    auto& data = *guard.value();
    if (data.owned_by(request_id)) {
      data.current_operation->set_request_dir(request_dir);
      return file;
    }
  }
  (void)os.remove_all(request_dir);
  return make_error(messages::owner_changed);
}

}  // namespace qm::file_viewer
