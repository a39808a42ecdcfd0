/*
 * Decides for a top-level URL whether window `main` may load it, and turns refused ones into a
 * native action, a move to the login page or an opening in the system browser. rule_for sorts a
 * URL into one Rule without side effects; main_navigation_allowed just reports whether that is
 * Allow, while on_main_navigation acts on it. Work on windows is queued with after_answer, so it
 * runs once the decision has returned. The handler from main_navigation_handler keeps the
 * request's gesture flag and the browser pace in one shared Window, because the policy it wraps is
 * given the URL alone.
 */
#include "shell/navigation_policy.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "common/url.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "os/os.hpp"
#include "overlay/opening.hpp"
#include "shell/product_pages.hpp"

namespace qm::shell {
namespace {

// Kept in lower case, because scheme_of_unparsed lowers the text that is compared with it.
constexpr std::string_view private_scheme = "quillmar-tarn";
constexpr std::string_view authorize_path = "/auth/v1/authorize";

// Paths of the product's own site that the window never shows: it goes to the
// login page instead.
constexpr std::array<std::string_view, 11> marketing_names = {
    "", "index", "home", "beta", "about", "pricing", "contact", "features", "waitlist", "downloads", "integrations"};

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 sequences pass through as
// they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The path's first segment, without its slashes, lower-cased, less ".html".
std::string marketing_name(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Without a slash, find gives npos and substr takes all that is left. "/Pricing.html/" becomes
  // "pricing" and "/about/team" becomes "about", so pages below a listed name count as listed too.
  std::string name = ascii_lower(path.substr(0, path.find('/')));
  if (name.ends_with(".html")) name.resize(name.size() - 5);
  return name;
}

// The root path "/" gives the empty name, which is the list's first entry. "login" is not listed,
// so the dev host's /login.html is not itself redirected to the login page.
bool is_marketing_path(std::string_view path) {
  const std::string name = marketing_name(path);
  for (auto candidate : marketing_names) {
    if (name == candidate) return true;
  }
  return false;
}

// -1 means "not a hex digit"; form_decode tests for it before it uses the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As a form decodes it: '+' is a space, and a broken escape stays as written.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%31" gives 3 * 16 + 1 = 49, the character '1'.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Pairs are split before they are decoded, so an escaped '&' or '=' stays inside its key or value.
// One matching pair is enough, wherever it stands: "desktop_auth=0&desktop_auth=1" gives true.
bool asks_for_desktop_auth(std::string_view query) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    // A key without '=' has an empty value and so cannot match.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (form_decode(key) == "desktop_auth" && form_decode(value) == "1") return true;
  }
  return false;
}

bool belongs_in_browser(const Url& url) {
  const std::string& host = url.host();
  if (config::is_product_host(host) && asks_for_desktop_auth(url.query())) return true;
  if (host == config::identity_provider_host()) return true;
  // The leading dot lets only subdomains match, not the bare domain or a host that merely ends in
  // the same letters.
  const std::string backend = "." + config::auth_backend_domain();
  return host.size() > backend.size() && host.ends_with(backend) && url.path().starts_with(authorize_path);
}

// Without a '#' the whole URL comes back, as find gives npos.
std::string_view before_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// Runs `step` on the main thread once the current decision has been answered.
void after_answer(fw::AppHandle& app, std::function<void(fw::AppHandle&)> step) {
  (void)app.defer_to_main([weak = app.weak_handle(), step = std::move(step)] {
    // The app is held weakly: a step still queued when the app is gone does nothing.
    if (auto app = weak.lock()) step(*app);
  });
}

void follow_private_link(fw::AppHandle& app, const std::string& host, const NavigationEffects& effects) {
  if (host != "show" && host != "main") return;
  auto main = app.get_window(config::main_window);
  // The page now in `main` must be a trusted one, otherwise the link is dropped without any
  // action.
  if (!main || !config::is_trusted_product_url(main->url())) return;
  if (host == "show") {
    // The function is copied into the step, which runs later, when the reference to `effects` may
    // no longer hold.
    after_answer(app, [open = effects.open_overlay](fw::AppHandle& app) {
      if (open) open(app, false);
    });
    return;
  }
  after_answer(app, [end = effects.end_presentation](fw::AppHandle& app) {
    if (end) end(app);
    // Looked up again, as the window may have closed between the answer and this step.
    auto main = app.get_window(config::main_window);
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  });
}

void redirect_to_login(fw::AppHandle& app, std::string login_url) {
  after_answer(app, [login_url = std::move(login_url)](fw::AppHandle& app) {
    if (auto main = app.get_window(config::main_window)) (void)main->navigate(login_url);
  });
}

std::optional<std::string> scheme_of_unparsed(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return ascii_lower(std::string_view(url).substr(0, colon));
}

}  // namespace

// A caller may leave any of the three functions empty: the policy tests each one before calling
// it.
NavigationEffects overlay_navigation_effects() {
  NavigationEffects effects;
  effects.open_overlay = [](fw::AppHandle& app, bool voice) { overlay::open_tarn_overlay(app, voice); };
  effects.end_presentation = [](fw::AppHandle& app) { overlay::reset_overlay_presentation(app); };
  effects.reset_for_page_change = [](fw::AppHandle& app) { overlay::reset_overlay_for_page_change(app); };
  return effects;
}

namespace {

// Which rule decides for a URL, and the login URL for the marketing pages.
enum class Rule { PrivateLink, Login, Browser, Refuse, Allow };

// The order of the tests decides. Marketing pages come before the browser rule, so the product's
// "/?desktop_auth=1" over https leads to the login page and not to the browser. `login_url` may be
// null and is written only along with Rule::Login.
Rule rule_for(const std::string& url_text, const std::optional<Url>& parsed, std::string* login_url) {
  if (!parsed) {
    // Never a private link, whatever else is wrong with it; a web page whose
    // host cannot be read may be one that the rules keep out, so it stays out.
    const auto scheme = scheme_of_unparsed(url_text);
    // An empty optional equals no text, so a URL without any scheme falls through to Allow.
    if (scheme == private_scheme) return Rule::PrivateLink;
    return scheme == "http" || scheme == "https" ? Rule::Refuse : Rule::Allow;
  }
  const Url& url = *parsed;
  if (url.scheme() == private_scheme) return Rule::PrivateLink;
  if (url.scheme() == "https" && config::is_product_host(url.host()) && is_marketing_path(url.path())) {
    // The dev host keeps to its own login page; the other product hosts share the configured one.
    std::string login = url.host() == config::dev_host() ? "https://" + config::dev_host() + "/login.html"
                                                         : config::login_url();
    // If the login URL itself does not parse, the page falls through to the rules below instead of
    // being sent nowhere.
    if (Url::parse(login)) {
      if (login_url) *login_url = std::move(login);
      return Rule::Login;
    }
  }
  return belongs_in_browser(url) ? Rule::Browser : Rule::Allow;
}

std::optional<Url> parse_url(const std::string& url_text) {
  auto parsed = Url::parse(url_text);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

}  // namespace

bool BrowserPace::admit(bool user_gesture, MonotonicTime now) {
  if (user_gesture) return true;
  if (last_ && now - *last_ < std::chrono::seconds(1)) return false;
  last_ = now;
  return true;
}

// Uses the same rule_for as on_main_navigation, so the two answers agree for the same URL as long
// as the app lives.
bool main_navigation_allowed(const std::string& url_text) {
  return rule_for(url_text, parse_url(url_text), nullptr) == Rule::Allow;
}

bool on_main_navigation(fw::AppHandle& app, const std::string& url_text, const NavigationEffects& effects,
                        const NavigationContext& context) {
  fw::require_main_thread(app);
  const std::optional<Url> parsed = parse_url(url_text);
  std::string login;
  switch (rule_for(url_text, parsed, &login)) {
    case Rule::PrivateLink:
      // A private link that did not parse has no host to act on; it is refused all the same.
      if (parsed) follow_private_link(app, parsed->host(), effects);
      return false;
    case Rule::Login:
      redirect_to_login(app, std::move(login));
      return false;
    case Rule::Browser:
      // Only web pages leave for the browser, as the engine wrote them; anything else just stays out.
      if (fw::opens_in_browser(url_text) &&
          (!context.pace || context.pace->admit(context.user_gesture, app.os().clock().monotonic_now()))) {
        // The pace is asked only after opens_in_browser has agreed, so a URL that cannot open does
        // not use up the second's one opening.
        if (auto opener = app.opener()) (void)opener->open_url(url_text);
      }
      return false;
    case Rule::Refuse:
      return false;
    case Rule::Allow:
      break;
  }
  auto main = app.get_window(config::main_window);
  const std::string current = main ? main->url() : std::string();
  // Going from "/chat#a" to "/chat#b" keeps the overlay as it is. The very same URL again counts
  // as a page change, since that is a reload.
  const bool fragment_only =
      main && !current.empty() && current != url_text && before_fragment(current) == before_fragment(url_text);
  if (!fragment_only && effects.reset_for_page_change) effects.reset_for_page_change(app);
  return true;
}

fw::NavigationHandler main_navigation_handler(std::weak_ptr<fw::AppHandle> app, NavigationEffects effects) {
  // Main thread only: the request at hand, for the policy that sees its URL alone.
  struct Window {
    BrowserPace pace;
    bool user_gesture = false;
  };
  auto window = std::make_shared<Window>();
  auto policy = fw::once_per_url(
      [app = std::move(app), effects = std::move(effects), window](const std::string& url) {
        auto held = app.lock();
        // With the app gone there is nothing to decide with, so the navigation is refused.
        return held ? on_main_navigation(*held, url, effects, {window->user_gesture, &window->pace}) : false;
      },
      main_navigation_allowed);
  return [policy = std::move(policy), window](const fw::NavigationRequest& request) {
    // A private link is the trusted page's own: one that a server redirects to does nothing.
    if (request.redirected && rule_for(request.url, parse_url(request.url), nullptr) == Rule::PrivateLink) {
      return false;
    }
    // Has to be set before the policy runs, which reads it back from `window`.
    window->user_gesture = request.user_gesture;
    return policy(request);
  };
}

}  // namespace qm::shell
