/*
 * Decides where each download of a web context goes, by asking a policy stored on the web view
 * that started it. A download without a policy is cancelled as it starts; for the others the
 * policy is asked once the engine wants a destination, and its path is handed on as a URI.
 */
#include "framework/gtk/downloads.hpp"

#include <cstdio>
#include <memory>

#include "common/guarded.hpp"
#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {

namespace {

constexpr const char* policy_key = "quillmar-download-policy";

void free_policy(gpointer policy) { std::unique_ptr<DownloadPolicy> owned(static_cast<DownloadPolicy*>(policy)); }

std::string download_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Null also when the view holds an empty function, so a caller may invoke whatever it gets.
const DownloadPolicy* policy_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return nullptr;
  auto* policy = static_cast<const DownloadPolicy*>(g_object_get_data(G_OBJECT(view), policy_key));
  return policy && *policy ? policy : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  // Stays empty if the policy is gone by now or declines, and empty means cancel.
  std::optional<std::string> destination;
  run_guarded("the download policy", [&] {
    if (const DownloadPolicy* policy = policy_of(download)) destination = (*policy)({download_uri(download), suggested ? suggested : ""});
  });
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
  if (!uri) {
    std::fprintf(stderr, "a download destination is not an absolute path: %s\n", destination->c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  if (!policy_of(download)) {
    // No web view of ours to ask: nothing is saved.
    std::fprintf(stderr, "cancelled a download of %s\n", download_uri(download).c_str());
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void set_download_policy(WebKitWebView* view, DownloadPolicy policy) {
  auto owned = std::make_unique<DownloadPolicy>(std::move(policy));
  // The view takes ownership here: free_policy runs when the view is finalized or when a later
  // call replaces the policy under the same key.
  g_object_set_data_full(G_OBJECT(view), policy_key, owned.release(), free_policy);
}

}  // namespace qm::fw::gtk_backend
