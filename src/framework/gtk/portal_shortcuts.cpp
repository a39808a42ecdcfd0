/*
 * Binds global shortcuts through the desktop portal over D-Bus and passes the presses and releases
 * it signals to a handler. A registration leaves out what is already bound, opens a portal
 * session, binds the rest in it and records in bound_ what the desktop accepted; key signals are
 * then looked up there by session and id. The portal answers these calls later with a Response
 * signal, so request() turns call and signal into one blocking step on a private main context.
 * close() ends the sessions and empties the state, after which new registrations fail.
 */
#include "framework/gtk/portal_shortcuts.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/guarded.hpp"
#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";
constexpr int call_timeout_ms = 5000;
// A bind may wait for the user's answer in a dialog of the desktop.
constexpr guint answer_bound_ms = 30000;

// Portal response codes.
constexpr guint32 response_success = 0;
constexpr guint32 response_cancelled = 1;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The portal's own names: an id for the program, a trigger in the form the
// desktop parses ("CTRL+SHIFT+slash").
std::string portal_id(const Shortcut& shortcut) {
  // The modifiers go in a fixed order, so equal shortcuts give equal ids: control, shift and slash
  // give "ctrl-shift-slash". bind() relies on this when it matches the ids the portal returns
  // against those it sent.
  std::string id;
  if (shortcut.modifiers & modifier::control) id += "ctrl-";
  if (shortcut.modifiers & modifier::shift) id += "shift-";
  switch (shortcut.key) {
    case ShortcutKey::Slash: id += "slash"; break;
  }
  return id;
}

std::string portal_trigger(const Shortcut& shortcut) {
  std::string trigger;
  if (shortcut.modifiers & modifier::control) trigger += "CTRL+";
  if (shortcut.modifiers & modifier::shift) trigger += "SHIFT+";
  switch (shortcut.key) {
    case ShortcutKey::Slash: trigger += "slash"; break;
  }
  return trigger;
}

// A string or object-path member of a portal's results.
std::string text_member(GVariant* dictionary, const char* key) {
  // Looked up without a type and checked afterwards, because the text may come as a string or as
  // an object path. A missing member or another type gives an empty string, which bind() takes as
  // a failure.
  VariantPtr value(g_variant_lookup_value(dictionary, key, nullptr));
  if (!value) return {};
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return g_variant_get_string(value.get(), nullptr);
}

class PortalShortcuts final : public DesktopShortcuts {
 public:
  PortalShortcuts(GDBusConnection* connection, std::weak_ptr<AppHandle> app, ShortcutHandler handler)
      : connection_(connection), app_(std::move(app)), handler_(std::move(handler)) {
    if (!connection_) return;
    // Subscribed on the main loop's context: key events come on the main thread.
    key_subscription_ = g_dbus_connection_signal_subscribe(connection_.get(), portal_name, shortcuts_interface,
                                                           nullptr, portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           on_key_signal, this, nullptr);
  }
  // The key subscription holds a raw pointer to this object, so it has to be removed before the
  // memory goes.
  ~PortalShortcuts() override { close(); }
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    return register_shortcuts({{shortcut, portal_trigger(shortcut)}}).front();
  }

  // Results match requests by index and start as success. Only shortcuts not yet bound go to the
  // portal, each once: for requests A, A, B with B already bound, wanted is just A, and both A
  // entries take their outcome from that single bind.
  std::vector<Result<void>> register_shortcuts(const std::vector<Request>& requests) override {
    std::vector<Result<void>> results(requests.size());
    std::vector<Request> wanted;
    for (const auto& request : requests) {
      if (!is_bound(request.shortcut) && std::none_of(wanted.begin(), wanted.end(), [&](const Request& other) {
            return other.shortcut == request.shortcut;
          })) {
        wanted.push_back(request);
      }
    }
    if (!wanted.empty()) {
      if (auto bound = bind(wanted); !bound) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
          // A failed bind does not touch shortcuts bound earlier, so their entries stay
          // successful.
          if (!is_bound(requests[i].shortcut)) results[i] = bound.error();
        }
        return results;
      }
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (!is_bound(requests[i].shortcut)) results[i] = make_error("The desktop did not bind the shortcut.");
    }
    return results;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    if (connection_) {
      if (key_subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), key_subscription_);
      for (const auto& session : sessions_) {
        // Sent without a callback: nothing waits for the reply, so closing does not block.
        g_dbus_connection_call(connection_.get(), portal_name, session.c_str(), session_interface, "Close", nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
    }
    key_subscription_ = 0;
    sessions_.clear();
    bound_.clear();
    // Releases whatever the handler captured. deliver() calls a copy, so the handler itself may
    // lead here.
    handler_ = nullptr;
  }

 private:
  struct Answer {
    guint32 code = 2;
    VariantPtr results;
  };

  bool is_bound(const Shortcut& shortcut) const {
    return std::any_of(bound_.begin(), bound_.end(), [&](const auto& entry) { return entry.second == shortcut; });
  }

  // One session per bind: a portal binds a session's shortcuts once.
  Result<void> bind(const std::vector<Request>& wanted) {
    if (closed_) return make_error("The global-shortcut service has closed.");
    if (!connection_) return make_error("There is no session bus to reach the desktop portal.");
    if (auto offered = portal_offers_shortcuts(); !offered) return offered;

    // A first bind takes quillmar1 for the session, quillmar2 for the CreateSession request and
    // quillmar3 for BindShortcuts. Each request needs its own token, since the token is part of
    // the path its Response comes from.
    const std::string session_token = next_token();
    const std::string create_token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(create_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    // g_variant_new consumes the builder, and the D-Bus call takes over the floating parameters,
    // so nothing is released by hand here.
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), create_token);
    if (!created) return created.error();
    if (created.value().code != response_success) return make_error("The desktop portal opened no session.");
    const std::string session = text_member(created.value().results.get(), "session_handle");
    // The handle goes into an "o" value below and serves as the object path of a call in close();
    // both require a valid path, so a malformed one is refused here.
    if (session.empty() || !g_variant_is_object_path(session.c_str())) {
      return make_error("The desktop portal named no session.");
    }
    // Recorded before the shortcuts are bound, so that close() ends the session even if the bind
    // fails or the user declines.
    sessions_.push_back(session);

    const std::string bind_token = next_token();
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& request : wanted) {
      GVariantBuilder details;
      g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(request.description.c_str()));
      g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                            g_variant_new_string(portal_trigger(request.shortcut).c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", portal_id(request.shortcut).c_str(), &details);
    }
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
    auto answered = request("BindShortcuts",
                            g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &bind_options),
                            bind_token);
    if (!answered) return answered.error();
    if (answered.value().code == response_cancelled) return make_error("The user declined the shortcut.");
    if (answered.value().code != response_success) return make_error("The desktop portal could not bind the shortcut.");

    // What the desktop bound; a shortcut left out is not the program's.
    VariantPtr list(g_variant_lookup_value(answered.value().results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    // No list means nothing was bound: bound_ stays as it was, and register_shortcuts turns that
    // into an error for each shortcut still unbound.
    if (!list) return {};
    std::set<std::string> ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const gchar* id = nullptr;
    GVariant* details = nullptr;
    // "&s" lends the id out of list, and the set copies it; "@a{sv}" hands over a new reference to
    // details at each step, which has to be released.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &details)) {
      ids.insert(id);
      g_variant_unref(details);
    }
    for (const auto& request : wanted) {
      // Only ids that were asked for are recorded. The session is part of the key because each
      // bind has its own, and key signals name both.
      if (ids.count(portal_id(request.shortcut))) bound_[{session, portal_id(request.shortcut)}] = request.shortcut;
    }
    return {};
  }

  // Reads the interface's version property as a probe: a reply shows that the interface is there,
  // and the number itself is not looked at.
  Result<void> portal_offers_shortcuts() {
    ErrorSlot error;
    VariantPtr version(g_dbus_connection_call_sync(
        connection_.get(), portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        call_timeout_ms, nullptr, error.out()));
    if (!version) return make_error("The desktop portal offers no global shortcuts.");
    return {};
  }

  std::string next_token() { return "quillmar" + std::to_string(++tokens_); }

  // Where the portal answers a call made with `token` (its documented form).
  std::string request_path(const std::string& token) const {
    // The path contains the caller's unique bus name without its colon and with dots as
    // underscores: for ":1.42" and token quillmar2 it is
    // "/org/freedesktop/portal/desktop/request/1_42/quillmar2".
    std::string sender = g_dbus_connection_get_unique_name(connection_.get());
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(portal_path) + "/request/" + sender + "/" + token;
  }

  // Lives on request()'s stack and is written by the two callbacks through a raw pointer, so both
  // must be detached before request() returns.
  struct Wait {
    bool answered = false;
    bool timed_out = false;
    Answer answer;
  };

  // Calls `method` and waits, with a bound, for its Request's Response. The
  // answer is listened for before the call, on a context of its own, so that
  // nothing else of the main loop runs meanwhile.
  Result<Answer> request(const char* method, GVariant* parameters, const std::string& token) {
    // A subscription delivers to the context that is the thread's default when it is made, so the
    // push comes before subscribe_response. Otherwise the Response would go to the main loop,
    // which is not running, and the wait below would time out.
    std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    Wait wait;
    std::string path = request_path(token);
    guint subscription = subscribe_response(path, wait);
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), portal_name, portal_path, shortcuts_interface,
                                                 method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                 call_timeout_ms, nullptr, error.out()));
    if (reply) {
      const gchar* handle = nullptr;
      g_variant_get(reply.get(), "(&o)", &handle);
      // An older portal picks the path itself.
      if (path != handle) {
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription);
        path = handle;
        subscription = subscribe_response(path, wait);
      }
      // Attached to the private context, the only one iterated here. The bound counts from the
      // portal's reply, so one request lasts at most about 5 + 30 = 35 seconds.
      GSource* timeout = g_timeout_source_new(answer_bound_ms);
      g_source_set_callback(timeout, on_timeout, &wait, nullptr);
      g_source_attach(timeout, context.get());
      while (!wait.answered && !wait.timed_out) g_main_context_iteration(context.get(), TRUE);
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
    // Done before any return, after a failed call too: wait is about to go out of scope, and the
    // thread needs its previous default context back.
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription);
    g_main_context_pop_thread_default(context.get());
    if (!reply) {
      const std::string detail = error ? error.get()->message : "no answer";
      return make_error(std::string("The desktop portal refused ") + method + ": " + detail);
    }
    // Tests answered rather than timed_out, so an answer that arrives together with the timeout
    // still counts.
    if (!wait.answered) {
      // Nobody waits for it any more.
      g_dbus_connection_call(connection_.get(), portal_name, path.c_str(), request_interface, "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return make_error(std::string("The desktop portal did not answer ") + method + " in time.");
    }
    return std::move(wait.answer);
  }

  guint subscribe_response(const std::string& path, Wait& wait) {
    return g_dbus_connection_signal_subscribe(connection_.get(), portal_name, request_interface, "Response",
                                              path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait,
                                              nullptr);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    // The first answer wins. The type is checked because g_variant_get requires the value to match
    // its format.
    if (wait->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &wait->answer.code, &results);
    wait->answer.results.reset(results);
    wait->answered = true;
  }

  static gboolean on_timeout(gpointer data) {
    static_cast<Wait*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
  }

  // The subscription names no member, so other signals of the interface arrive here too; all but
  // Activated and Deactivated are dropped.
  static void on_key_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                            GVariant* parameters, gpointer self) {
    run_guarded("global shortcut", [&] {
      const bool pressed = g_strcmp0(signal, "Activated") == 0;
      if (!pressed && g_strcmp0(signal, "Deactivated") != 0) return;
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
      const gchar* session = nullptr;
      const gchar* id = nullptr;
      g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
      static_cast<PortalShortcuts*>(self)->deliver(session, id, pressed);
    });
  }

  // A pair not in bound_ is ignored, such as one from a session this object did not open.
  void deliver(const std::string& session, const std::string& id, bool pressed) {
    auto found = bound_.find({session, id});
    if (found == bound_.end()) return;
    auto app = app_.lock();
    if (!app || !handler_) return;
    ShortcutHandler handler = handler_;  // the handler may close the service
    // Copied for the same reason as the handler: close() clears bound_, which found points into.
    const Shortcut shortcut = found->second;
    handler(*app, shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released);
  }

  const GObjectPtr<GDBusConnection> connection_;
  const std::weak_ptr<AppHandle> app_;
  ShortcutHandler handler_;
  guint key_subscription_ = 0;
  unsigned tokens_ = 0;
  std::vector<std::string> sessions_;
  std::map<std::pair<std::string, std::string>, Shortcut> bound_;  // (session, portal id) -> shortcut
  // Set once and not cleared again: a closed service cannot be reopened.
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<DesktopShortcuts> make_portal_shortcuts(std::weak_ptr<AppHandle> app, ShortcutHandler handler) {
  // A missing bus is reported by each registration.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return std::make_shared<PortalShortcuts>(connection, std::move(app), std::move(handler));
}

}  // namespace qm::fw::gtk_backend
