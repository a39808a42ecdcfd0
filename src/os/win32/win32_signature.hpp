// Authenticode signatures: the Windows form of the check that a file was
// signed by a known signer, through the system's own signature script.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::os::win32 {

// The script PowerShell runs; the file's path comes by the environment
// variable it names, never as part of the command text.
inline constexpr std::string_view signature_script =
    "$s=Get-AuthenticodeSignature -LiteralPath $env:QUILLMAR_CAPTURE_SIGNATURE_PATH; "
    "if($s.Status -ne 'Valid' -or -not $s.SignerCertificate){exit 2}; $s.SignerCertificate.Thumbprint";

// The thumbprint of the certificate that signed `file`, as PowerShell's
// Get-AuthenticodeSignature gives it; nullopt when the file carries no valid
// signature; an error when the system folder or PowerShell is missing.
Result<std::optional<std::string>> authenticode_thumbprint(const std::filesystem::path& file);

// What the script's run tells: its output, decoded as UTF-8 and trimmed of
// white space, when it exited with 0 and that is 40 hexadecimal digits.
std::optional<std::string> thumbprint_from_output(std::optional<int> exit_code, std::string_view output);

}  // namespace qm::os::win32
