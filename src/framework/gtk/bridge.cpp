/*
 * Holds both script halves of the command bridge and the native code that reads and writes their
 * messages. A call goes from the page's invoke function as a DOM event to the script in the
 * bridge's own world, which posts an envelope without the arguments. parse_bridge_message sorts
 * that envelope into a hello, a call, a refusal or junk. bridge_pull_script then fetches the
 * arguments part by part, and bridge_reply_script carries the outcome back until the page's
 * promise settles. The document nonce and the call id accompany a call all the way and tie each
 * answer to its origin.
 */
#include "framework/gtk/bridge.hpp"

#include <optional>

#include "common/json.hpp"

namespace qm::fw::gtk_backend {

namespace {

// Runs before any page script, so the intrinsics it keeps are the engine's own:
// later changes to JSON, Promise or EventTarget by the page cannot reach it.
constexpr const char* page_script = R"js((() => {
  'use strict';
  if (window !== window.top) return;
  const doc = document;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const text = String;
  const pending = Object.create(null);
  let lastId = 0;
  let waiting = null;  // calls made before the bridge's own end listened

  // True when the bridge's end took the call.
  const send = (detail) =>
    !apply(dispatch, doc, [new Custom('quillmar-bridge-call', { detail, cancelable: true })]);
  const deliver = (detail) => {
    if (send(detail)) return;
    if (waiting === null) waiting = [];
    waiting[waiting.length] = detail;
  };
  apply(listen, doc, ['quillmar-bridge-ready', () => {
    const queued = waiting;
    waiting = null;
    if (queued !== null) for (let i = 0; i < queued.length; i++) deliver(queued[i]);
  }]);
  apply(listen, doc, ['quillmar-bridge-reply', (event) => {
    let reply;
    try {
      reply = parse(apply(detailOf, event, []));
    } catch (e) {
      return;
    }
    if (reply === null || typeof reply !== 'object') return;
    const call = pending[reply.id];
    if (call === undefined) return;
    delete pending[reply.id];
    if (reply.ok === true) call.resolve(reply.value);
    else call.reject(text(reply.error));
  }]);

  const invoke = (command, args) => new PromiseOf((resolve, reject) => {
    if (typeof command !== 'string') {
      reject('The command name must be a string.');
      return;
    }
    let argsJson;
    try {
      argsJson = stringify(args === undefined ? {} : args);
    } catch (e) {
      reject('The arguments cannot be sent as JSON.');
      return;
    }
    if (typeof argsJson !== 'string') {
      reject('The arguments cannot be sent as JSON.');
      return;
    }
    const id = ++lastId;
    pending[id] = { resolve, reject };
    // The arguments go last, after a line of their own: the bridge reads the
    // head alone, and the rest only for a call that the program admits.
    deliver(stringify({ id, command }) + '\n' + argsJson);
  });
  Object.defineProperty(window, '__quillmarInvoke', {
    value: invoke, writable: false, configurable: false, enumerable: false,
  });
})();
)js";

// Runs in the bridge's world, which page scripts cannot see; KEY is replaced
// with the invoke key as a JSON string.
constexpr const char* world_script = R"js((() => {
  'use strict';
  if (window !== window.top) return;
  const key = KEY;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillmarBridge;
  if (!channel) return;
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  let doc = '';
  for (const b of bytes) doc += (b < 16 ? '0' : '') + b.toString(16);
  const post = (record) => channel.postMessage(JSON.stringify(record));
  // A lone surrogate would make the whole message unreadable, its id included.
  const wellFormed = (text) => {
    if (typeof text.isWellFormed === 'function') return text.isWellFormed();
    try {
      encodeURIComponent(text);
      return true;
    } catch (e) {
      return false;
    }
  };
  const toPage = (reply) =>
    document.dispatchEvent(new CustomEvent('quillmar-bridge-reply', { detail: JSON.stringify(reply) }));
  // Argument texts by call id, until the native end has taken them or answered.
  const pending = new Map();
  const partLength = PART;

  // The native end takes calls only from the document that said hello since
  // the last commit. A page restored from the back-forward cache is committed
  // anew without running this script again: it says hello again, before the
  // page's own pageshow listeners can call.
  post({ kind: 'hello', doc, key });
  addEventListener('pageshow', (event) => {
    if (event.isTrusted && event.persisted) post({ kind: 'hello', doc, key });
  }, true);
  document.addEventListener('quillmar-bridge-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    event.preventDefault();
    const cut = detail.indexOf('\n');
    if (cut < 0) return;
    let call;
    try {
      call = JSON.parse(detail.slice(0, cut));
    } catch (e) {
      return;
    }
    if (call === null || typeof call !== 'object' || !Number.isSafeInteger(call.id) || call.id < 1) return;
    const args = detail.slice(cut + 1);
    if (typeof call.command !== 'string' || call.command.length > COMMAND_LIMIT || !wellFormed(call.command) ||
        !wellFormed(args)) {
      toPage({ id: call.id, ok: false, error: 'The command bridge refused a malformed call.' });
      return;
    }
    pending.set(call.id, { args, at: 0 });
    // The length in UTF-16 units is at most the UTF-8 size: the native end
    // refuses an oversized call from it without reading a byte of it.
    post({ kind: 'call', doc, id: call.id, key, command: call.command, size: args.length,
           topFrame: window === window.top });
  });
  // The native end asks for an admitted call's arguments a part at a time, so
  // that no single message holds its loop for long.
  globalThis.__quillmarBridgePull = (text) => {
    let ask;
    try {
      ask = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (ask === null || typeof ask !== 'object' || ask.doc !== doc) return;
    const call = pending.get(ask.id);
    if (call === undefined) return;
    const length = call.args.length;
    let end = Math.min(call.at + partLength, length);
    const unit = end < length ? call.args.charCodeAt(end - 1) : 0;
    if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;  // a surrogate pair stays whole
    const part = call.args.slice(call.at, end);
    call.at = end;
    const last = end >= length;
    if (last) pending.delete(ask.id);
    channel.postMessage({ kind: 'part', doc, id: ask.id, last, text: part });
  };
  globalThis.__quillmarBridgeSettle = (text) => {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      return;
    }
    // A reply to a document that is gone never settles anything in this one.
    if (reply === null || typeof reply !== 'object' || reply.doc !== doc) return;
    pending.delete(reply.id);
    toPage(reply.ok === true ? { id: reply.id, ok: true, value: reply.value }
                             : { id: reply.id, ok: false, error: String(reply.error) });
  };
  document.dispatchEvent(new CustomEvent('quillmar-bridge-ready'));
})();
)js";

// 2^53 - 1, or 9007199254740991, the largest integer up to which a JavaScript number is exact. It
// matches the world script's Number.isSafeInteger test, so an id comes back to the page unchanged.
constexpr std::uint64_t max_safe_integer = (std::uint64_t(1) << 53) - 1;

// The world script writes 16 random bytes as two lower-case hex digits each, so byte 10 becomes
// "0a" and the whole is 32 characters. Upper-case digits, another length or a null pointer are
// turned down.
bool is_document_nonce(const std::string* text) {
  if (!text || text->size() != 32) return false;
  for (char c : *text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Ids start at 1, since the page script increments its counter before using it. Zero, a negative
// number, a fraction or a string gives nullopt.
std::optional<std::uint64_t> call_id(const json::Value& message) {
  const auto& id = json::get(message, "id");
  if (!id.is_number_unsigned()) return std::nullopt;
  const auto value = id.get<std::uint64_t>();
  if (value < 1 || value > max_safe_integer) return std::nullopt;
  return value;
}

// Called once the document and id are known to be usable. From then on a fault is returned as a
// refusal that names both, not as junk, so that the page's promise can be rejected instead of
// staying open. This checks the form alone: key, size and top_frame are passed on as the page's
// side stated them, for the caller to judge.
BridgeMessage parse_call(const json::Value& message, const std::string& document, std::uint64_t id) {
  const auto refuse = [&] { return BridgeRefusal{document, id, "The command bridge refused a malformed call."}; };
  if (!json::check_keys(message, {"kind", "doc", "id", "key", "command", "size", "topFrame"})) return refuse();
  const std::string* key = json::get_string(message, "key");
  const std::string* command = json::get_string(message, "command");
  const auto& size = json::get(message, "size");
  const std::optional<bool> top_frame = json::get_bool(message, "topFrame");
  if (!key || !command || !size.is_number_unsigned() || !top_frame) return refuse();
  return BridgeCall{document, id, *key, *command, size.get<std::uint64_t>(), *top_frame};
}

// Builds the text that the world script's settle function parses. It tries up to three records,
// each depending less on the command's own data: the value, then an error message, then a fixed
// sentence. A command whose value cannot be written is thus reported to the page as failed,
// although it ran.
std::string reply_record(const std::string& document, std::uint64_t id, const Result<nlohmann::json>& outcome) {
  json::Value record = {{"doc", document}, {"id", id}};
  if (outcome) {
    record["ok"] = true;
    record["value"] = outcome.value();
    // Writing can fail, for instance on a string in the value that is not valid UTF-8.
    if (auto text = json::write(record)) return text.value();
    // The value must go before the next attempt, or that would fail for the same reason.
    record.erase("value");
    record["error"] = "The command's answer cannot be sent to the page.";
  } else {
    record["error"] = outcome.error().message;
  }
  // Both failure paths meet here; after an unwritable value this replaces the true set above.
  record["ok"] = false;
  if (auto text = json::write(record)) return text.value();
  record["error"] = "The command failed.";  // its message was not valid UTF-8
  // Only the document, the id and fixed text are left, so with a hex nonce as the document this
  // can be written.
  return json::write(record).value();
}

}  // namespace

// Handed out as it stands: this half shares a world with the page's own scripts and therefore
// contains no invoke key.
std::string bridge_page_script() { return page_script; }

// Fills the three placeholders of the world script. The result contains the invoke key, so it
// belongs in the bridge's separate world and not in the page's.
std::string bridge_world_script(const std::string& invoke_key) {
  std::string script = world_script;
  const auto put = [&script](std::string_view name, const std::string& value) {
    // Replaces the first match only, which is enough because each placeholder stands once in the
    // script. If one is renamed there but not here, find returns npos and replace throws
    // std::out_of_range.
    script.replace(script.find(name), name.size(), value);
  };
  // The key is Z85, which has no quotes or backslashes; written as JSON all the same.
  auto literal = json::write(json::Value(invoke_key));
  put("KEY", literal ? literal.value() : "''");
  put("PART", std::to_string(bridge_part_length));
  // The script compares this with the command's length in UTF-16 units, not in bytes.
  put("COMMAND_LIMIT", std::to_string(bridge_command_limit));
  return script;
}

// Checks run from cheap to detailed: the size before any parsing, then kind and document, then the
// fields of that kind. Whatever fails before a document and a call id are known becomes junk with
// a reason, since there is no call to answer. The invoke key is read but not compared here.
BridgeMessage parse_bridge_message(std::string_view text) {
  if (text.size() > max_bridge_envelope_bytes) return BridgeJunk{"an envelope over its bound"};
  auto read = json::read(text);
  if (!read) return BridgeJunk{"not JSON: " + read.error().message};
  const json::Value& message = read.value();
  const std::string* kind = json::get_string(message, "kind");
  const std::string* document = json::get_string(message, "doc");
  // The nonce is checked for every kind, so a hello, call or refusal returned from here has a
  // well-formed document.
  if (!kind || !is_document_nonce(document)) return BridgeJunk{"no kind or document"};
  if (*kind == "hello") {
    const std::string* key = json::get_string(message, "key");
    if (!key || !json::check_keys(message, {"kind", "doc", "key"})) return BridgeJunk{"a malformed hello"};
    return BridgeHello{*document, *key};
  }
  if (*kind != "call") return BridgeJunk{"an unknown kind"};
  const auto id = call_id(message);
  if (!id) return BridgeJunk{"a call without a usable id"};
  return parse_call(message, *document, *id);
}

// Each run of this script brings at most one part, so it has to be run again until a part arrives
// marked as last. With a part length of 1000, arguments of 2500 units would take three runs,
// ending at 1000, 2000 and 2500. The script does nothing where the pull function is not defined,
// and that function ignores another document's nonce.
std::string bridge_pull_script(const std::string& document, std::uint64_t id) {
  const json::Value ask = {{"doc", document}, {"id", id}};
  // Written twice on purpose: the inner call makes the JSON text, the outer one quotes that text
  // as a string literal for the script. The pull function expects a string and parses it itself.
  const std::string literal = json::write(json::Value(json::write(ask).value())).value();
  return "(pull => { if (typeof pull === 'function') pull(" + literal + "); })(globalThis.__quillmarBridgePull);";
}

// Settles one call, with a value or an error. The script's side also drops any arguments still
// held for that id, so a refused call can be answered without pulling them first. A second reply
// for the same id has no effect, because the page script removes its entry with the first.
std::string bridge_reply_script(const std::string& document, std::uint64_t id, const Result<nlohmann::json>& outcome) {
  // Handed over as a string and parsed there: as an object literal, a
  // "__proto__" key would set a prototype instead of a property.
  const std::string literal = json::write(json::Value(reply_record(document, id, outcome))).value();
  return "(settle => { if (typeof settle === 'function') settle(" + literal + "); })"
         "(globalThis.__quillmarBridgeSettle);";
}

}  // namespace qm::fw::gtk_backend
