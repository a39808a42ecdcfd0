// The private name of a file being saved in a folder of the user's, until it
// gets its chosen name.
#pragma once

#include <string>

#include "os/os.hpp"

namespace qm::os {

// Hidden where dot files are, and not to be guessed by another program.
Result<std::string> staging_name(Os& os);

}  // namespace qm::os
