// The assistant's shortcuts in the pages of window `main`: the global ones
// that the native side hands over, and Ctrl+/ or Ctrl+Shift+/ pressed in the
// page itself. A request goes to the desktop object when the main desktop
// script is there, else to the web application's own search and voice.
(() => {
  "use strict";

  const page = window;
  const EVENT = "quillmar:desktop-shortcut";
  const FRESH_MS = 5000;
  const AHEAD_MS = 1000;
  const POLL_MS = 60;
  const SEEN_LIMIT = 64;
  const DISPATCH_MARK = "__qxDesktopDispatch";
  const LOCAL_ID = /^local:[0-9]+$/;

  const TARN_LOADING = "Tarn is still loading. Try the shortcut again.";
  const VOICE_LOADING = "Voice is still loading. Press the shortcut again.";
  const SIGN_IN = "Sign in to start a voice chat.";
  const AI_OFF = "AI is off in your personal preferences.";
  const PREFERENCE_UNVERIFIED = "Your AI preference could not be verified. Try again.";

  // A request handed over before this document's handlers run would belong to
  // another page.
  page.__quillmarPendingDesktopShortcut = null;
  page.__quillmarDesktopShortcut = (request) => {
    page.__quillmarPendingDesktopShortcut = request;
    page.dispatchEvent(new page.CustomEvent(EVENT, { detail: request }));
  };

  if (page.__QUILLMAR_DESKTOP__ !== true || page.__qxDesktopAiShortcuts) return;
  page.__qxDesktopAiShortcuts = true;

  // Raised when the page is hidden: every wait of the page ends.
  let epoch = 0;
  let voicePending = false;
  let localId = 0;
  const seen = new Set();

  const isObject = (value) => typeof value === "object" && value !== null;
  const isFunction = (value) => typeof value === "function";

  const notify = (message) => {
    try {
      if (isFunction(page.showToast)) page.showToast(message);
    } catch {
      // a notice that cannot be shown is not shown
    }
  };
  const messageOf = (error) => (isObject(error) && typeof error.message === "string" ? error.message : "");

  const databaseClient = () => {
    if (isObject(page.db) || isFunction(page.db)) return page.db;
    const library = page.QxDatabase;
    if (!isObject(library)) return null;
    if (isObject(library.client)) return library.client;
    return isObject(library.auth) ? library : null;
  };
  const preferenceSnapshot = () => {
    const preference = page.QxAiPreference;
    const snapshot = isObject(preference) && isFunction(preference.snapshot) ? preference.snapshot() : null;
    return isObject(snapshot) ? snapshot : null;
  };
  const sessionUserId = async (client) => {
    const { data, error } = (await client.auth.getSession()) || {};
    if (error) throw error;
    const user = data && data.session && data.session.user;
    return user && user.id ? user.id : null;
  };
  const callLabel = () => {
    try {
      const names = page.QxAIAssistantName;
      const label = isObject(names) && isFunction(names.callLabel) ? names.callLabel() : null;
      if (typeof label === "string" && label) return label;
    } catch {
      // the default below
    }
    return "Call Tarn";
  };

  const isFresh = (request) => {
    const age = Date.now() - request.at;
    return age >= -AHEAD_MS && age < FRESH_MS;
  };
  const isValid = (request) =>
    isObject(request) &&
    (request.kind === "search" || request.kind === "voice") &&
    typeof request.at === "number" &&
    Number.isFinite(request.at) &&
    isFresh(request) &&
    ((Number.isSafeInteger(request.id) && request.id > 0) ||
      (typeof request.id === "string" && LOCAL_ID.test(request.id)));

  // Checks at once, then every POLL_MS: true once `ready` holds, false once
  // the request went stale or the page was hidden.
  const waitUntil = (request, ready) =>
    new Promise((resolve) => {
      const start = epoch;
      const check = () => {
        let holds = false;
        try {
          holds = Boolean(ready());
        } catch {
          holds = false;
        }
        if (holds) return resolve(true);
        if (epoch !== start || !isFresh(request)) return resolve(false);
        setTimeout(check, POLL_MS);
      };
      check();
    });

  const searchReady = () =>
    page.__qxPersonalAiBootstrap && page.QxAiPreference && page._headerCoreListenersInit &&
    isFunction(page.toggleSpotlightSearch);

  // The page's own handler of Ctrl+/ does the work, with its double press and
  // its personal search fallback.
  const openSearch = async (request) => {
    if (!(await waitUntil(request, searchReady))) return;
    const event = new page.KeyboardEvent("keydown", {
      key: "/",
      code: "Slash",
      metaKey: true,
      ctrlKey: true,
      bubbles: true,
      cancelable: true,
    });
    event[DISPATCH_MARK] = true;
    page.document.dispatchEvent(event);
  };

  const voiceReady = () =>
    databaseClient() && page.__qxPersonalAiBootstrap && page.QxAiPreference && isObject(page.QuillmarVoice) &&
    isFunction(page.QuillmarVoice.open) && isFunction(page.qxAiVoiceBlocked);

  const openVoice = async (request) => {
    if (voicePending) return;
    voicePending = true;
    const start = epoch;
    try {
      if (!(await waitUntil(request, voiceReady))) {
        if (epoch === start) notify(VOICE_LOADING);
        return;
      }
      const client = databaseClient();
      const address = page.location.href;
      let userId = null;
      try {
        userId = await sessionUserId(client);
      } catch {
        userId = null;
      }
      if (!userId) {
        notify(SIGN_IN);
        return;
      }
      const current = () =>
        epoch === start && isFresh(request) && databaseClient() === client && page.location.href === address;

      const preference = page.QxAiPreference;
      if (preference) {
        await preference.init(client);
        if (!current()) return;
        try {
          await preference.assertAllowed();
        } catch (error) {
          const snapshot = preferenceSnapshot();
          const switchedOff =
            snapshot && snapshot.actorId === userId && snapshot.status === "ready" && snapshot.enabled === false &&
            isObject(error) && error.code === "PERSONAL_AI_DISABLED";
          if (current() && switchedOff) {
            if (isFunction(page.qxOpenDrive)) {
              const opening = page.qxOpenDrive({ view: "files", scope: "workspace" });
              if (opening && isFunction(opening.catch)) opening.catch(() => {});
            } else {
              notify(AI_OFF);
            }
          } else if (current()) {
            notify(PREFERENCE_UNVERIFIED);
          }
          return;
        }
      }

      let again = null;
      try {
        again = await sessionUserId(client);
      } catch {
        return;
      }
      const snapshot = preferenceSnapshot();
      if (!current() || again !== userId) return;
      if (snapshot && (snapshot.actorId !== userId || snapshot.allowed !== true)) return;

      if (page.qxAiVoiceBlocked()) return;

      const voice = page.QuillmarVoice;
      if (page._vcActive || (isFunction(voice.isLive) && voice.isLive() === true)) {
        // A call already runs: show it rather than start another.
        const overlay = page.document && page.document.getElementById("ai-voice-overlay");
        if (overlay) overlay.classList.remove("hidden");
        if (isFunction(page._vcWebSetCollapsed)) page._vcWebSetCollapsed(false);
        return;
      }
      // A new call starts general, with no chat or project context.
      voice.open({});
    } catch {
      if (epoch === start) notify(`Voice could not start. Open ${callLabel()} and try again.`);
    } finally {
      voicePending = false;
    }
  };

  const openThroughDesktop = async (desktop, kind) => {
    try {
      if (kind === "voice") {
        await desktop.openCall();
      } else if (desktop.nativeChatEntryVersion === 1 && isFunction(desktop.openChat)) {
        await desktop.openChat();
      } else {
        await desktop.show();
      }
    } catch (error) {
      notify(messageOf(error) || TARN_LOADING);
    }
  };

  const receive = (request) => {
    if (!isValid(request)) return;
    if (seen.has(request.id)) return;
    seen.add(request.id);
    if (seen.size > SEEN_LIMIT) seen.delete(seen.values().next().value);
    if (page.__quillmarPendingDesktopShortcut === request) page.__quillmarPendingDesktopShortcut = null;

    const desktop = page.QxTarnDesktop;
    if (isObject(desktop) && desktop.version === 1) {
      void openThroughDesktop(desktop, request.kind);
    } else if (request.kind === "voice") {
      void openVoice(request);
    } else {
      void openSearch(request);
    }
  };

  const registered = (kind) => {
    const flags = page.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__;
    return isObject(flags) && flags[kind === "voice" ? "voice" : "search"] === true;
  };

  // In the capture phase on the window: before any handler of the document.
  const onKeydown = (event) => {
    if (event[DISPATCH_MARK]) return;
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    if (event.code !== "Slash" && event.key !== "/") return;
    const kind = event.shiftKey ? "voice" : "search";
    // Without the desktop object the page's own Ctrl+/ stays the page's.
    if (!page.QxTarnDesktop && kind === "search" && !registered("search")) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    // The native press handles a registered shortcut.
    if (event.repeat || registered(kind)) return;
    localId += 1;
    receive({ id: `local:${localId}`, kind, at: Date.now() });
  };

  page.addEventListener(EVENT, (event) => receive(event.detail));
  page.addEventListener("pagehide", () => {
    epoch += 1;
    page.__quillmarPendingDesktopShortcut = null;
  });
  page.addEventListener("keydown", onKeydown, true);
})();
