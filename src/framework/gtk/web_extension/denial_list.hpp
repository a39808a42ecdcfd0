// The navigation guard's list of denied URLs: a top-level request for one of
// them must not leave.
//
// The window asks for a denial of every navigation its hook denies, frames'
// too, and waits for the guard's reply before the navigation goes on; a
// frame's denial is never taken. So the list is bounded by count and age, but
// no bound drops a denial a top-level request may still take: a full list
// refuses the newest one (the window then stops that navigation outright), and
// while the top document is being left, its request still to come however long
// the page's beforeunload question is open, no denial ages. An entry is the
// SHA-256 of its URL, so a frame that floods the list with long URLs costs no
// more than one with short ones.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

namespace qm::fw::gtk_backend {

class DenialList {
 public:
  static constexpr gint64 kept_for_us = 20 * G_USEC_PER_SEC;
  static constexpr std::size_t max_entries = 4096;

  // false when the list is full of live denials: this one is not recorded.
  bool add(const std::string& url, gint64 now_us) {
    forget_old(now_us);
    if (entries_.size() >= max_entries) return false;
    entries_.push_back({digest_of(url), now_us});
    return true;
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

  // From `now_us` until resume_ageing(), ages count as of `now_us`.
  void pause_ageing(gint64 now_us) {
    if (!paused_at_) paused_at_ = now_us;
  }
  void resume_ageing() { paused_at_.reset(); }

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
    const gint64 now = paused_at_.value_or(now_us);
    while (!entries_.empty() && now - entries_.front().at_us > kept_for_us) entries_.pop_front();
  }

  std::deque<Entry> entries_;  // oldest first
  std::optional<gint64> paused_at_;
};

}  // namespace qm::fw::gtk_backend
