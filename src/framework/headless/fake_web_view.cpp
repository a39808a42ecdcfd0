/*
 * Holds evaluations in a list in the order they were queued until the owner takes one out to
 * answer it or drops them all. Callbacks are handed back to the caller and not run here.
 */
#include "framework/headless/fake_web_view.hpp"

#include <algorithm>

#include "framework/app.hpp"

namespace qm::fw::headless {
namespace {

std::string initial_url(const WebviewUrl& url) {
  return url.kind == WebviewUrl::Kind::External ? url.value : local_asset_url(url.value);
}

}  // namespace

FakeWebView::FakeWebView(const WebviewUrl& first_page) : url_(initial_url(first_page)) {}

void FakeWebView::queue(std::string script, EvalCallback callback) {
  evaluations_.push_back(Evaluation{next_id_++, std::move(script), std::move(callback)});
}

std::vector<PendingEvaluation> FakeWebView::pending() const {
  std::vector<PendingEvaluation> pending;
  for (const auto& e : evaluations_) pending.push_back({e.id, e.script});
  return pending;
}

std::optional<EvalCallback> FakeWebView::take(const std::function<bool(std::size_t, std::uint64_t)>& match) {
  std::size_t i = 0;
  // Counts i up once per element, so `match` sees the current position as well as the id: with ids
  // 4 and 7 waiting, index 1 picks id 7.
  auto it = std::find_if(evaluations_.begin(), evaluations_.end(), [&](const Evaluation& e) { return match(i++, e.id); });
  if (it == evaluations_.end()) return std::nullopt;
  EvalCallback callback = std::move(it->callback);
  evaluations_.erase(it);
  return callback;
}

std::vector<EvalCallback> FakeWebView::drop_all() {
  std::vector<EvalCallback> dropped;
  for (auto& e : evaluations_) dropped.push_back(std::move(e.callback));
  // next_id_ keeps counting, so a later evaluation does not reuse a dropped id.
  evaluations_.clear();
  return dropped;
}

}  // namespace qm::fw::headless
