// Finding the recording helper, proving it is the application's own, and
// starting it for one recording. Every check runs anew on each call.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "capture/helper_process.hpp"
#include "common/result.hpp"
#include "os/os.hpp"

namespace qm::capture {

// The helper's file in the subfolder `binaries` of the resource folder.
#ifdef _WIN32
inline constexpr const char* meeting_helper_file_name = "quillmar-meeting-capture.exe";
#else
inline constexpr const char* meeting_helper_file_name = "quillmar-meeting-capture";
#endif

// The helper's file, opened once: the system is new enough, the open file is
// a regular file inside the resource folder (its path not a link, not in a
// sibling folder that shares a text prefix) and its content is signed by the
// application's own signer. Its content is taken at the open into a copy no
// one can change (Os::open_sealed_program); the check reads that copy and the
// start runs it, so neither a file swapped in nor bytes written into the file
// after the check ever run. Takes no lock; reads files.
Result<std::unique_ptr<os::ProgramFile>> resolve_meeting_helper(os::Os& os,
                                                                const std::filesystem::path& resource_folder,
                                                                const std::filesystem::path& own_executable);

// Both files validly signed, by certificates of the same thumbprint; the
// application's own file is opened once for its check.
Result<void> verify_helper_signer(os::Os& os, const std::filesystem::path& own_executable, os::ProgramFile& helper);

// The signer's thumbprint of `file`: exactly 40 hexadecimal digits, as given.
Result<std::string> read_signer_thumbprint(os::Os& os, os::ProgramFile& file);

// Starts the checked helper from its opened content (no arguments, input and
// output piped, error output to the null device), starts its reader thread
// and writes the explicit "start". A helper whose start cannot be written is
// ended and waited for before the error returns. Called under the recording
// host's lock.
Result<std::unique_ptr<HelperProcess>> launch_native_capture(os::Os& os, os::ProgramFile& helper,
                                                             const HelperSession& session);

}  // namespace qm::capture
