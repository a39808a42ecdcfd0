#include "framework/gtk/committed_page.hpp"

namespace qm::fw::gtk_backend {

void CommittedPage::request_begins() { requesting_ = true; }

void CommittedPage::request_sent(std::string shown_uri) {
  requesting_ = false;
  requested_uri_ = std::move(shown_uri);
}

void CommittedPage::load_started() {
  provisional_ = true;
  requested_uri_.clear();
}

void CommittedPage::load_committed(std::string uri) {
  provisional_ = false;
  document_.clear();
  url_ = std::move(uri);
}

void CommittedPage::load_finished() { provisional_ = false; }

void CommittedPage::uri_changed(std::string uri) {
  // Outside a provisional load a new URI is a same-document change (hash,
  // pushState), except the URL of a requested load that has not started.
  if (provisional_ || requesting_) return;
  if (!requested_uri_.empty()) {
    if (uri == requested_uri_) return;
    requested_uri_.clear();  // something else shows: the request was dropped
  }
  url_ = std::move(uri);
}

void CommittedPage::hello(const std::string& document) {
  if (document_.empty()) document_ = document;
}

bool CommittedPage::is_current(const std::string& document) const { return !document_.empty() && document == document_; }

}  // namespace qm::fw::gtk_backend
