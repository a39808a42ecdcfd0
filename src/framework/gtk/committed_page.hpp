// Which page a webview shows, as far as the program may rely on it: the URL of
// the last committed main-frame load (with later same-document changes) and
// the bridge document of that load. Fed, on the main thread, with the engine's
// load events, its URI notifications and the bridge's hellos; no toolkit types,
// so that every sequence of events can be tried without an engine.
//
// The engine's current URI is not the committed URL: for a requested load and
// for a server redirect it shows the new URL before the commit, and a load
// that fails before its commit leaves the committed page as it was.
#pragma once

#include <string>

namespace qm::fw::gtk_backend {

class CommittedPage {
 public:
  // Around a requested load: the engine shows the requested URL before the
  // load starts, and goes back without a load event when the request is refused.
  void request_begins();
  void request_sent(std::string shown_uri);

  void load_started();
  void load_committed(std::string uri);
  void load_finished();
  // The engine's URI changed outside a load event.
  void uri_changed(std::string uri);

  // The first hello after a commit names the committed document: after a commit
  // that ran the bridge anew, or a page back from the back-forward cache.
  void hello(const std::string& document);
  // Whether calls and replies of `document` belong to the committed page.
  bool is_current(const std::string& document) const;
  // The webview is gone: no document is current any more.
  void forget_document() { document_.clear(); }

  const std::string& url() const { return url_; }

 private:
  std::string url_;
  // Between a load's start and its commit the engine may show the provisional URL.
  bool provisional_ = false;
  bool requesting_ = false;
  std::string requested_uri_;
  // Empty from a commit until its bridge end says hello.
  std::string document_;
};

}  // namespace qm::fw::gtk_backend
