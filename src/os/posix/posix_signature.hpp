// Detached CMS signatures: the Linux form of the check that a file was signed
// by a known signer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "os/os.hpp"

namespace qm::os::posix {

// The signer of `file` by its detached CMS signature `<file's path>.sig` (DER),
// over the content read from the open file, with
// the signer's chain checked against `trust_anchor_pem` (one or more PEM
// certificates): the SHA-1 of the signer certificate's DER as 40 upper-case
// hexadecimal digits. nullopt when the file or its signature is missing,
// unreadable (a link or no regular file, refused without a wait) or invalid,
// or has other than one signer; an error when the
// check cannot run at all (an unusable anchor, a library failure).
Result<std::optional<std::string>> detached_signer_thumbprint(ProgramFile& file, std::string_view trust_anchor_pem);

// The anchor this program was built with (PEM).
std::string_view built_in_trust_anchor();

}  // namespace qm::os::posix
