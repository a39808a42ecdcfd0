// Runs in the web process, where the engine tells the main frame's document
// requests from a frame's: it cancels a top-level request that the window's
// navigation hook has denied, before the request leaves, and tells the window.
//
// The window process's navigation decision is also asked for frames and does
// not say which frame navigates, so it only answers there; the answer "deny"
// is sent here first and applied here to the top frame alone.
#include <cstring>
#include <memory>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "framework/gtk/navigation_messages.hpp"
#include "framework/gtk/web_extension/denial_list.hpp"

namespace {

using qm::fw::gtk_backend::DenialList;

struct PageGuard {
  DenialList denied;
  std::string starting;     // the main frame's provisional URL, until its first request
  std::string top_request;  // the URL of the top document's latest request, until it has loaded
};

// The main frame's document: requests to secure origins carry the engine's
// own Sec-Fetch-Dest ("iframe" for frames); others (plain http, other schemes)
// carry none, so the request that follows the main frame's provisional start
// is taken, and a redirect of the top document's latest request.
bool is_top_document(PageGuard& guard, WebKitURIRequest* request, WebKitURIResponse* redirected,
                     const std::string& url) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  const bool started_here = !guard.starting.empty() && guard.starting == url;
  guard.starting.clear();
  bool top = started_here;
  if (dest) {
    top = std::strcmp(dest, "document") == 0;
  } else if (redirected) {
    const char* from = webkit_uri_response_get_uri(redirected);
    top = from && !guard.top_request.empty() && guard.top_request == from;
  }
  if (top) guard.top_request = url;
  return top;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer data) {
  auto* guard = static_cast<PageGuard*>(data);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  const std::string url = uri;
  if (!is_top_document(*guard, request, redirected, url) || !guard->denied.take(url, g_get_monotonic_time())) {
    return FALSE;
  }
  GVariant* body = g_variant_new("(sb)", uri, redirected != nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(qm::fw::gtk_backend::denied_message, body),
                                       nullptr, nullptr, nullptr);
  // Nothing of it is sent. A redirected request is cancelled; a first one,
  // cancelled, would leave the frame on an empty document, so it goes where
  // nothing answers and the load fails with the page kept.
  if (redirected) return TRUE;
  webkit_uri_request_set_uri(request, qm::fw::gtk_backend::held_back_uri);
  return FALSE;
}

void on_uri_changed(WebKitWebPage* page, GParamSpec*, gpointer data) {
  // Told for the main frame only, when its provisional load starts (and on commits and fragment moves).
  const char* uri = webkit_web_page_get_uri(page);
  static_cast<PageGuard*>(data)->starting = uri ? uri : "";
}

void on_document_loaded(WebKitWebPage*, gpointer data) {
  // No redirect of it can come any more; a frame's request for the same URL must not pass for it.
  static_cast<PageGuard*>(data)->top_request.clear();
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), qm::fw::gtk_backend::deny_message) != 0) return FALSE;
  GVariant* body = webkit_user_message_get_parameters(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) return FALSE;
  static_cast<PageGuard*>(data)->denied.add(g_variant_get_string(body, nullptr), g_get_monotonic_time());
  // The window lets the navigation go on once this reply has come.
  webkit_user_message_send_reply(message, webkit_user_message_new(qm::fw::gtk_backend::deny_message, nullptr));
  return TRUE;
}

void delete_guard(gpointer data) { std::unique_ptr<PageGuard>(static_cast<PageGuard*>(data)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* guard = std::make_unique<PageGuard>().release();  // the page owns it
  g_object_set_data_full(G_OBJECT(page), "quillmar-navigation-guard", guard, delete_guard);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), guard);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), guard);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_uri_changed), guard);
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), guard);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
