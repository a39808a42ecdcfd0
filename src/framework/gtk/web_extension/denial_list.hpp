// The navigation guard's list of denied URLs: a top-level request for one of
// them must not leave.
//
// The window asks for a denial of every navigation its hook denies, frames'
// too, and waits for the guard's reply before the navigation goes on; so a
// top-level denial is taken by the request that follows at once, while a
// frame's is never taken. The list therefore keeps the newest: entries go
// after 20 s, and the oldest go beyond a count. An entry is the SHA-256 of
// its URL, so a frame that floods the list with long URLs costs no more than
// one with short ones.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <glib.h>

namespace qm::fw::gtk_backend {

class DenialList {
 public:
  static constexpr gint64 kept_for_us = 20 * G_USEC_PER_SEC;
  static constexpr std::size_t max_entries = 4096;

  void add(const std::string& url, gint64 now_us) {
    forget_old(now_us);
    entries_.push_back({digest_of(url), now_us});
    if (entries_.size() > max_entries) entries_.pop_front();
  }

  // Whether `url` was denied; its denial is used up.
  bool take(const std::string& url, gint64 now_us) {
    forget_old(now_us);
    const Digest wanted = digest_of(url);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->digest != wanted) continue;
      entries_.erase(it);
      return true;
    }
    return false;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  using Digest = std::array<guint8, 32>;
  struct Entry {
    Digest digest;
    gint64 at_us;
  };

  static Digest digest_of(const std::string& url) {
    const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                          g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(url.data()), static_cast<gssize>(url.size()));
    Digest digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    return digest;
  }

  void forget_old(gint64 now_us) {
    while (!entries_.empty() && now_us - entries_.front().at_us > kept_for_us) entries_.pop_front();
  }

  std::deque<Entry> entries_;  // oldest first
};

}  // namespace qm::fw::gtk_backend
