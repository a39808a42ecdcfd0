/*
 * Builds the WebKit context that webviews share: data folders and cookies, the local asset scheme,
 * downloads and the navigation guard. Requests for the scheme enter at serve_asset_guarded(), go
 * through serve_asset() to the resolver, and end with a response or a not-found error.
 * set_preconnect() stores a Link header value on a view, which serve_asset() reads when it answers
 * that view with HTML, so it has to be set before the page is requested.
 */
#include "framework/gtk/web_context.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include "framework/gtk/downloads.hpp"
#include "framework/gtk/navigation.hpp"
#include "framework/gtk/navigation_messages.hpp"

namespace qm::fw::gtk_backend {

namespace {

constexpr const char* preconnect_key = "qm-preconnect-link";

// Takes back the resolver that make_web_context() released to WebKit, and deletes it when the
// scheme's registration is destroyed.
void free_resolver(gpointer resolver) { std::unique_ptr<AssetResolver> owned(static_cast<AssetResolver*>(resolver)); }

// A missing resolver, an exception and an unknown path all give nullopt, so each ends as the same
// not-found answer; exceptions are also reported on stderr.
std::optional<AssetResponse> resolve(const AssetResolver& assets, const std::string& path) {
  if (!assets) return std::nullopt;
  try {
    return assets(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asset resolver failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "asset resolver failed\n");
  }
  return std::nullopt;
}

// Finishes the request as a failed load with a GIO error, not as a response with status 404.
void fail_not_found(WebKitURISchemeRequest* request, const std::string& uri) {
  ErrorSlot error;
  g_set_error(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str());
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& assets = *static_cast<AssetResolver*>(user_data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  const std::string uri = raw_uri ? raw_uri : "";
  // The origin has one host; anything else is not ours to serve.
  if (!is_local_asset_url(uri)) return fail_not_found(request, uri);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path asks the resolver for "/".
  auto found = resolve(assets, path && *path ? path : "/");
  if (!found) return fail_not_found(request, uri);

  // Copies the body, because WebKit may still read the stream after `found` has gone out of scope.
  GBytesPtr bytes(g_bytes_new(found->body.data(), found->body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(found->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  if (!found->content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), found->content_type.c_str());
  const char* preconnect = nullptr;
  // Compares the prefix so that "text/html; charset=utf-8" counts too. Other types, and requests
  // without a view, get no Link header.
  if (found->content_type.starts_with("text/html")) {
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      preconnect = static_cast<const char*>(g_object_get_data(G_OBJECT(view), preconnect_key));
    }
  }
  if (!found->content_security_policy.empty() || preconnect) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!found->content_security_policy.empty()) {
      soup_message_headers_append(headers, "Content-Security-Policy", found->content_security_policy.c_str());
    }
    if (preconnect) soup_message_headers_append(headers, "Link", preconnect);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit calls this wrapper from C code, which an exception must not unwind through.
void serve_asset_guarded(WebKitURISchemeRequest* request, gpointer user_data) {
  try {
    serve_asset(request, user_data);
  } catch (...) {
    // Only allocation can throw here; the request still gets an answer.
    fail_not_found(request, "");
  }
}

// Created owner-only; an existing folder of ours that others can read (made
// before folders were created this way) is tightened. The engine would create
// them with the umask's mode.
void make_private_folder(os::Os& os, const std::filesystem::path& path) {
  (void)os.create_directories(path, 0700);
  // lstat does not follow a link, so a link in this place is left alone, as is a folder owned by
  // another user.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  // The mask picks the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
  // leaves 0 and is not touched.
  if ((info.st_mode & 077) != 0) (void)::chmod(path.c_str(), 0700);
}

// Without a local data folder the context falls back to WebKit's default data manager, and the
// cookie file below is not set up.
GObjectPtr<WebKitWebContext> context_with_data(os::Os& os, const std::string& identifier) {
  if (auto config = os.app_config_dir(identifier)) make_private_folder(os, config.value());
  auto found = os.local_app_data_dir(identifier);
  if (!found) return adopt(webkit_web_context_new());
  const std::filesystem::path& data_dir = found.value();
  // The parent comes first, and all three are made before the data manager gets their paths, so
  // WebKit finds them with the owner-only mode.
  make_private_folder(os, data_dir);
  make_private_folder(os, data_dir / "webview");
  make_private_folder(os, data_dir / "webview-cache");
  const std::string data = (data_dir / "webview").string();
  const std::string cache = (data_dir / "webview-cache").string();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                       "base-cache-directory", cache.c_str(), nullptr));
  // The context holds its own reference to the manager, which therefore outlives the local one.
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Cookies are kept in memory unless told otherwise; a signed-in user stays signed in.
  const std::string cookies = (data_dir / "webview" / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace

// Joins the origins into one header value, each in angle brackets with its own rel=preconnect and
// a comma between entries. An empty list returns early and leaves a value set before in place.
void set_preconnect(WebKitWebView* view, const std::vector<std::string>& origins) {
  std::string link;
  for (const auto& origin : origins) link += (link.empty() ? "<" : ", <") + origin + ">; rel=preconnect";
  if (link.empty()) return;
  // The view owns this copy and frees it when the value is replaced or the view is destroyed.
  g_object_set_data_full(G_OBJECT(view), preconnect_key, g_strdup(link.c_str()), g_free);
}

GObjectPtr<WebKitWebContext> make_web_context(os::Os& os, const std::string& identifier, AssetResolver assets) {
  auto context = context_with_data(os, identifier);
  auto resolver = std::make_unique<AssetResolver>(std::move(assets));
  // WebKit owns the resolver from here on and passes it to the handler as user_data with each
  // request.
  webkit_web_context_register_uri_scheme(context.get(), local_asset_scheme, serve_asset_guarded, resolver.release(),
                                         free_resolver);
  // Secure: its pages are secure contexts. Local: remote pages can neither load, frame nor fetch it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_asset_scheme);
  webkit_security_manager_register_uri_scheme_as_local(security, local_asset_scheme);
  watch_downloads(context.get());
  // The navigation guard, from the program's own folder only.
  if (auto program = os.executable_path()) {
    // The guard's folder is looked up beside the executable, not in the working folder.
    const std::filesystem::path guard = program.value().parent_path() / web_extension_folder;
    report_missing_guard(guard);
    // Has to be set before the context loads anything, because web processes read the folder when
    // they start.
    webkit_web_context_set_web_extensions_directory(context.get(), guard.c_str());
  }
  return context;
}

}  // namespace qm::fw::gtk_backend
