// A call from a page's `window.__quillmarInvoke` on its way to the dispatcher:
// the gate decides from the envelope alone, and the argument text is read
// only for an admitted call, off the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qm::fw {

class Runtime;
class Window;

// The most argument text one call may carry, in UTF-8 bytes. The largest
// legitimate call is a 64 MiB file as base64 (85.4 MiB) inside its JSON; a
// call over the bound is refused before any of its text is read.
inline constexpr std::size_t max_call_args_bytes = std::size_t(90) << 20;
inline constexpr const char* oversize_text = "The command's arguments are larger than the 90 MiB a call may carry.";
inline constexpr const char* malformed_args_text = "The command arguments are not valid JSON.";

// All the gate needs of a call: everything but its arguments.
struct PageCallEnvelope {
  std::string window_label;
  bool top_frame = false;
  std::string key;
  std::string command;
  // At most the UTF-8 size of the arguments (a page string's length in UTF-16 units is one).
  std::size_t args_size = 0;
};

// What the gate let through, waiting for its arguments.
struct AdmittedCall {
  std::string command;
  std::string window_label;
  std::weak_ptr<Window> window;
  std::string caller_url;  // the committed URL when the call arrived
};

using PageReply = std::function<void(Result<nlohmann::json>)>;

// Reads argument texts on the runtime, one call of a window at a time, so the
// calls of one window come out in the order they went in. `done` runs on the
// worker.
class ArgumentReader {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;
  explicit ArgumentReader(Runtime& runtime);
  ~ArgumentReader();
  ArgumentReader(const ArgumentReader&) = delete;
  ArgumentReader& operator=(const ArgumentReader&) = delete;

  void read(const std::string& window_label, std::string text, Done done);

 private:
  struct Lanes;
  Runtime& runtime_;
  std::shared_ptr<Lanes> lanes_;  // workers keep it alive
};

}  // namespace qm::fw
