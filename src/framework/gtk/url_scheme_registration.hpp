// The program's URL scheme for the current user, the XDG way: a desktop entry
// in $XDG_DATA_HOME/applications that starts the program with the URL, made
// the user's default handler of x-scheme-handler/<scheme>.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/url_scheme.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {

// The desktop entry's text; an error for a path that an Exec line cannot hold.
Result<std::string> scheme_desktop_entry(const std::string& identifier, const std::filesystem::path& executable,
                                         const std::string& scheme);

class DesktopUrlScheme final : public UrlScheme {
 public:
  // The entry is named after `identifier`; the program is the one `os` runs.
  DesktopUrlScheme(std::string identifier, std::shared_ptr<os::Os> os);

  Result<void> register_scheme(const std::string& scheme) override;

 private:
  const std::string identifier_;
  const std::shared_ptr<os::Os> os_;
};

}  // namespace qm::fw::gtk_backend
