#include "framework/gtk/user_content.hpp"

namespace qm::fw::gtk_backend {

GObjectPtr<WebKitUserContentManager> make_user_content(const std::vector<std::string>& initialization_scripts) {
  auto content = adopt(webkit_user_content_manager_new());
  for (const auto& source : initialization_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  return content;
}

}  // namespace qm::fw::gtk_backend
