// The native end of the command bridge for one window: what the messages from
// the bridge's world lead to. No toolkit types; the window carries out what
// the sink is told.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/committed_page.hpp"
#include "framework/page_call.hpp"

namespace qm::fw::gtk_backend {

// What the endpoint needs of its window and application. Main thread.
class BridgeSink {
 public:
  virtual ~BridgeSink() = default;
  // The application's gate.
  virtual Result<AdmittedCall> admit(const PageCallEnvelope& envelope) = 0;
  // Asks `document` for the next part of call `id`'s arguments.
  virtual void pull(const std::string& document, std::uint64_t id) = 0;
  // An admitted call with all its arguments, for the application; its outcome goes to `document`.
  virtual void run(AdmittedCall call, std::string args, const std::string& document, std::uint64_t id) = 0;
  // Answers call `id` of `document` with an error.
  virtual void refuse(const std::string& document, std::uint64_t id, const Error& error) = 0;
};

// Admitted calls are pulled one at a time, in the order they arrived, so they
// reach the application in that order.
class BridgeEndpoint {
 public:
  BridgeEndpoint(std::string window_label, std::string invoke_key);

  // A hello or a call's envelope. A hello with the right key may name the
  // committed document; calls of any other document are dropped, since its URL
  // is not the window's.
  void receive(std::string_view text, CommittedPage& page, BridgeSink& sink);
  // Whether the next part of call `id` of `document` is awaited: only then is a part's text read.
  bool awaits(std::string_view document, std::uint64_t id) const;
  void receive_part(BridgePart part, CommittedPage& page, BridgeSink& sink);

 private:
  struct Awaiting {
    std::string document;
    std::uint64_t id = 0;
    AdmittedCall call;
    std::string args;
  };
  // Forgets the calls of documents that are not the committed one; pulls the new head.
  void forget_stale(const CommittedPage& page, BridgeSink& sink);
  void next(BridgeSink& sink);

  const std::string window_label_;
  const std::string invoke_key_;
  std::deque<Awaiting> queue_;  // the head's arguments are being pulled
};

}  // namespace qm::fw::gtk_backend
