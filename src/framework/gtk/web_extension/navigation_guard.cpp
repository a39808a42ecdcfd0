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

constexpr const char* guard_key = "quillmar-navigation-guard";

struct PageGuard {
  DenialList denied;
  std::string starting;     // the main frame's provisional URL, until its first request
  std::string top_request;  // the URL of the top document's latest request, until it has loaded
  // The top document is being left: the main frame's request comes before the main loop turns
  // again, also when its URL stays the page's current one (the engine announces no change then).
  bool leaving = false;
  std::string held;  // a URL taken while leaving: its other requests in that turn stay too
  guint leaving_ends = 0;

  ~PageGuard() {
    if (leaving_ends != 0) g_source_remove(leaving_ends);
  }
};

gboolean end_leaving(gpointer data) {
  auto* guard = static_cast<PageGuard*>(data);
  guard->leaving = false;
  guard->denied.resume_ageing();
  guard->held.clear();
  guard->leaving_ends = 0;
  return G_SOURCE_REMOVE;
}

// The main frame's document: requests to secure origins carry the engine's
// own Sec-Fetch-Dest ("iframe" for frames); others (plain http, other schemes)
// carry none, so the request that follows the main frame's provisional start
// is taken, one for the page's current URL while the top document is being
// left, and a redirect of the top document's latest request.
bool is_top_document(WebKitWebPage* page, PageGuard& guard, WebKitURIRequest* request,
                     WebKitURIResponse* redirected, const std::string& url) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  const bool started_here = !guard.starting.empty() && guard.starting == url;
  guard.starting.clear();
  // A reload, a link to the page's own URL, a new attempt at one held back: the URL does not
  // change, so no provisional start is told. A frame's request for that URL passes for the top
  // document's only when the frame sends it from its own beforeunload, and is held back with it.
  const char* current = guard.leaving ? webkit_web_page_get_uri(page) : nullptr;
  const bool same_page = current && url == current;
  bool top = started_here || same_page;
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
  if (!is_top_document(page, *guard, request, redirected, url)) return FALSE;
  if (guard->denied.take(url, g_get_monotonic_time())) {
    if (guard->leaving) guard->held = url;
    GVariant* body = g_variant_new("(sb)", uri, redirected != nullptr);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(qm::fw::gtk_backend::denied_message, body),
                                         nullptr, nullptr, nullptr);
  } else if (!guard->leaving || guard->held != url) {
    return FALSE;
  }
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
  const bool recorded =
      static_cast<PageGuard*>(data)->denied.add(g_variant_get_string(body, nullptr), g_get_monotonic_time());
  // The window lets the navigation go on once this reply has come, or stops it when the list is full.
  webkit_user_message_send_reply(message, webkit_user_message_new(recorded ? qm::fw::gtk_backend::deny_message
                                                                           : qm::fw::gtk_backend::denials_full_message,
                                                                  nullptr));
  return TRUE;
}

// The top window's beforeunload, a trusted one: the navigation has been let go on, and nothing
// else of it runs before its request. The page's own listener may still ask the user first; its
// denial must not age out while the question is open.
void on_leaving(gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
  if (!page) return;
  auto* guard = static_cast<PageGuard*>(g_object_get_data(G_OBJECT(page), guard_key));
  if (guard) {
    guard->leaving = true;
    guard->held.clear();
    guard->denied.pause_ageing(g_get_monotonic_time());
    if (guard->leaving_ends == 0) guard->leaving_ends = g_idle_add(end_leaving, guard);
  }
  g_object_unref(page);
}

void free_page_ref(gpointer data) {
  g_weak_ref_clear(static_cast<GWeakRef*>(data));
  g_free(data);
}

// Listens in a script world of the guard's own, before any of the page's scripts, which can
// neither see nor remove the listener.
void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(page_ref, page);
  JSCValue* notify =
      jsc_value_new_function(context, nullptr, G_CALLBACK(on_leaving), page_ref, free_page_ref, G_TYPE_NONE, 0);
  JSCValue* listen = jsc_context_evaluate(
      context, "(notify) => addEventListener('beforeunload', (event) => { if (event.isTrusted) notify(); })", -1);
  JSCValue* added = jsc_value_function_call(listen, JSC_TYPE_VALUE, notify, G_TYPE_NONE);
  g_object_unref(added);
  g_object_unref(listen);
  g_object_unref(notify);
  g_object_unref(context);
}

void delete_guard(gpointer data) { std::unique_ptr<PageGuard>(static_cast<PageGuard*>(data)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* guard = std::make_unique<PageGuard>().release();  // the page owns it
  g_object_set_data_full(G_OBJECT(page), guard_key, guard, delete_guard);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), guard);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), guard);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_uri_changed), guard);
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), guard);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The world lives as long as the web process.
  g_signal_connect(webkit_script_world_new(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
