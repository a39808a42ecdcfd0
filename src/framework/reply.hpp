// The answer to one page call. Move-only and answered at most once; one that is
// destroyed unanswered (a body that threw, a task the runtime never ran)
// answers the page with an error, so no page promise waits forever.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qm::fw {

class Reply {
 public:
  using Sink = std::function<void(Result<nlohmann::json>)>;

  // What the page receives from a reply dropped unanswered.
  static constexpr const char* dropped_text = "The command ended without an answer.";

  Reply() = default;  // answers nothing
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  // An unanswered reply that is replaced answers as if dropped.
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Sends the outcome; any later answer is ignored.
  void operator()(Result<nlohmann::json> outcome);
  // True once answered, and for an empty or moved-from reply.
  bool answered() const { return !sink_; }

 private:
  void drop() noexcept;
  Sink sink_;
};

}  // namespace qm::fw
