/*
 * Builds the content manager that injects the command bridge and the caller's scripts into a
 * webview's pages. Each script passes through add_top_frame_script(), where a null world means the
 * page's own main world.
 */
#include "framework/gtk/user_content.hpp"

#include "framework/gtk/bridge.hpp"

namespace qm::fw::gtk_backend {

namespace {

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  // The two null lists are the URL filters: with none, the script runs on whatever page the top
  // frame loads.
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager keeps its own reference.
  webkit_user_script_unref(script);
}

}  // namespace

GObjectPtr<WebKitUserContentManager> make_user_content(const std::string& invoke_key,
                                                       const std::vector<std::string>& initialization_scripts) {
  auto content = adopt(webkit_user_content_manager_new());
  add_top_frame_script(content.get(), bridge_page_script(), nullptr);
  // The invoke key goes into the bridge's own world, whose variables page scripts cannot read.
  add_top_frame_script(content.get(), bridge_world_script(invoke_key), bridge_world);
  // Never in the main world: there every frame, cross-origin ones included, could post to it.
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), bridge_handler, bridge_world);
  for (const auto& source : initialization_scripts) add_top_frame_script(content.get(), source, nullptr);
  return content;
}

}  // namespace qm::fw::gtk_backend
