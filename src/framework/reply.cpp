#include "framework/reply.hpp"

#include "common/guarded.hpp"

namespace qm::fw {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    drop();
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() { drop(); }

void Reply::operator()(Result<nlohmann::json> outcome) {
  // Taken out first, so an answer given from inside the sink is ignored too.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  if (sink) sink(std::move(outcome));
}

void Reply::drop() noexcept {
  if (!sink_) return;
  run_guarded("dropped reply", [&] { (*this)(make_error(dropped_text)); });
}

}  // namespace qm::fw
