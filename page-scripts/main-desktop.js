// The page end of the exchanges between the native assistant overlay and the
// web application: one desktop session, one approval count, the meeting ports
// and the geometry objects, fed with ports made from the page's services, and
// the page functions the native side evaluates in this page.
(() => {
  "use strict";

  const page = window;
  if (page.__QUILLMAR_DESKTOP__ !== true) return;
  const nativeCapabilities = page.__QUILLMAR_TARN_NATIVE__;
  if (typeof nativeCapabilities !== "object" || nativeCapabilities === null || nativeCapabilities.version !== 1) return;
  // The product's three origins, the build's host names filled in by the
  // assembly (the enclosing script checks the same list); left unfilled, the
  // list admits nothing.
  const TRUSTED_ORIGINS = ["@QM_TRUSTED_ORIGINS@"];
  const origin = page.location && page.location.origin;
  if (typeof origin !== "string" || !TRUSTED_ORIGINS.includes(origin)) return;
  if (page.QxTarnDesktop !== undefined) return;

  const ACCOUNT_CHANGED = "Account changed. Reopen Tarn.";
  const CALL_CHANGED = "The original Tarn call changed. Reopen its controls.";
  const APPROVALS_NOT_SHOWN = "The original Approval Center could not be shown.";
  const APPROVALS_LOADING = "Approvals are still loading.";
  const APPROVAL_ACCOUNT_CHANGED = "The approval account changed.";
  const GENERIC_ACK = "The control was not confirmed. Open Quillmar to check its current state.";
  // Failures the native side may show as they are; every other one becomes
  // the generic text.
  const PASS_THROUGH = new Set([
    ACCOUNT_CHANGED,
    "Reload Quillmar to open the native Tarn drawer.",
    "Sign in to Quillmar.",
    "End the Tarn call before starting a meeting recording.",
    "Computer and microphone capture are unavailable in this desktop build",
    "Meeting recording is not available in this desktop build yet.",
  ]);
  const ACK_LIMIT = 32;
  const ACK_ID_LIMIT = 100;
  const ACTIVE_MEETING_STATES = new Set(["starting", "recording", "paused"]);
  const COLLAPSED_CALL_SELECTORS = [".qxpd-peek", ".qxm-orb", ".qx-voice-web-collapsed"];
  const LISTEN_PATH = "/functions/v1/gemini-live";
  const METADATA_TIMEOUT_MS = 30000;

  let owner = null;
  let serial = 0;
  let lastAck = null;
  let commandAcks = [];
  let ended = false;
  let probedOwner = null;
  let nativeFrame = null;
  let approvalAuthClient = null;
  let approvalAuthSubscription = null;
  let captureInstallFailed = false;

  const isObject = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
  const failure = (message) => new Error(message);

  // Calls a method of a page object, reading a missing one or its failure as
  // nothing.
  const ask = (holder, name, ...args) => {
    try {
      return holder && typeof holder[name] === "function" ? holder[name](...args) : undefined;
    } catch {
      return undefined;
    }
  };
  // A page member that may be a value or a function giving it.
  const give = (holder, name) => {
    if (!holder) return undefined;
    try {
      const member = holder[name];
      return typeof member === "function" ? holder[name]() : member;
    } catch {
      return undefined;
    }
  };

  const listen = (type, handler) => {
    try {
      if (typeof page.addEventListener === "function") page.addEventListener(type, handler);
    } catch {
      // a page without events simply never tells
    }
  };
  const unlisten = (type, handler) => {
    try {
      if (typeof page.removeEventListener === "function") page.removeEventListener(type, handler);
    } catch {
      // nothing to remove
    }
  };
  const raise = (type) => {
    try {
      if (typeof page.dispatchEvent === "function" && typeof Event === "function") page.dispatchEvent(new Event(type));
    } catch {
      // a listener's failure stays with the listener
    }
  };
  const navigate = (address) => {
    page.location.assign(address);
  };
  const toast = (message) => {
    if (typeof message === "string") ask(page, "showToast", message);
  };
  const documentOf = () => (isObject(page.document) ? page.document : null);

  // ---- account ----

  const databaseClient = () => {
    if (isObject(page.db) || typeof page.db === "function") return page.db;
    const library = page.QxDatabase;
    if (!isObject(library)) return null;
    if (isObject(library.client)) return library.client;
    return isObject(library.auth) ? library : null;
  };
  const preferenceSnapshot = () => {
    const snapshot = ask(page.QxAiPreference, "snapshot");
    return isObject(snapshot) ? snapshot : null;
  };

  const identity = () => {
    if (ended) {
      owner = null;
      return null;
    }
    const client = databaseClient();
    const preference = preferenceSnapshot();
    if (!client || !client.auth || !preference || preference.status !== "ready" ||
        typeof preference.actorId !== "string" || preference.actorId === "") {
      owner = null;
      return null;
    }
    if (!owner || owner.client !== client || owner.actorId !== preference.actorId) {
      owner = Object.freeze({ client, actorId: preference.actorId });
    }
    return owner;
  };
  const current = (original) => Boolean(original) && identity() === original;

  const userOf = (result) => (isObject(result) && isObject(result.data) && isObject(result.data.user) ? result.data.user : null);
  const sessionOf = (result) => (isObject(result) && isObject(result.data) && isObject(result.data.session) ? result.data.session : null);

  const verify = async (original) => {
    if (!current(original)) throw failure(ACCOUNT_CHANGED);
    let result;
    try {
      result = await original.client.auth.getUser();
    } catch {
      throw failure(ACCOUNT_CHANGED);
    }
    const user = userOf(result);
    if (!isObject(result) || result.error || !user || user.id !== original.actorId || !current(original)) {
      throw failure(ACCOUNT_CHANGED);
    }
  };

  // The access token of the original account, or a failure with the given text.
  const accessToken = async (original, message) => {
    await verify(original);
    let result;
    try {
      result = await original.client.auth.getSession();
    } catch {
      throw failure(message);
    }
    const session = sessionOf(result);
    const user = session && isObject(session.user) ? session.user : null;
    if (!current(original) || !isObject(result) || result.error || !user || user.id !== original.actorId ||
        typeof session.access_token !== "string" || session.access_token === "") {
      throw failure(message);
    }
    return session.access_token;
  };

  const subscriptionOf = (result) => {
    if (isObject(result) && isObject(result.data) && isObject(result.data.subscription)) return result.data.subscription;
    if (isObject(result) && isObject(result.subscription)) return result.subscription;
    return isObject(result) ? result : null;
  };
  const onAuthChange = (client, handler) => {
    try {
      return subscriptionOf(client.auth.onAuthStateChange(handler));
    } catch {
      return null;
    }
  };
  const unsubscribe = (subscription) => {
    ask(subscription, "unsubscribe");
  };

  // ---- modules ----

  const refresh = () => {
    try {
      return runtime.refresh();
    } catch {
      return undefined;
    }
  };

  const meetingPorts = (() => {
    if (typeof createDesktopMeetingPorts !== "function") return null;
    try {
      const ports = createDesktopMeetingPorts({ identity, current, verify, onChange: refresh });
      return isObject(ports) ? ports : null;
    } catch {
      return null;
    }
  })();

  const meeting = () => {
    const existing = page.QxMeetingCaptureOwner;
    if (existing) return existing;
    if (ended || captureInstallFailed || !meetingPorts) return null;
    const factory = page.QxMeetingCaptureOwnerFactory;
    const voiceSession = page.QxLiveVoiceSession;
    const Session = isObject(voiceSession) ? voiceSession.Session : undefined;
    if (!isObject(factory) || factory.version !== 1 || typeof factory.install !== "function" ||
        typeof Session !== "function") {
      return null;
    }
    try {
      return factory.install(captureOwnerPorts(Session)) || null;
    } catch {
      captureInstallFailed = true;
      return null;
    }
  };

  const personalAIAllowed = () => {
    const preference = preferenceSnapshot();
    return Boolean(preference) && preference.allowed === true;
  };

  const assertPersonalAI = async (original) => {
    const preference = page.QxAiPreference;
    if (!current(original) || !preference || typeof preference.assertAllowed !== "function") {
      throw failure("AI preferences are still loading.");
    }
    await preference.assertAllowed();
    if (!current(original)) throw failure(ACCOUNT_CHANGED);
  };

  const voiceCall = (voice) => {
    const call = ask(voice, "desktopSnapshot");
    return isObject(call) ? call : null;
  };

  const voiceControl = (type) => async (original, binding) => {
    if (!original) throw failure("Sign in to Quillmar.");
    const voice = page.QuillmarVoice;
    if (!voice || typeof voice.desktopControl !== "function") throw failure("Tarn call controls are still loading.");
    const given = isObject(binding) ? binding : {};
    const result = await voice.desktopControl({
      sessionId: given.sessionId,
      controllerEpoch: given.controllerEpoch,
      type,
      actorId: original.actorId,
    });
    if (result === null || result === undefined) throw failure("Tarn call controls are still loading.");
    // The voice module refused the control: it was not carried out.
    if (result === false) throw failure(CALL_CHANGED);
    return result;
  };

  const menuReady = async (original) => {
    const entry = page.QxTarnEntry;
    if (!isObject(entry) || entry.NATIVE_MENU_ENTRY_VERSION !== 1 || typeof entry.nativeMenuReady !== "function") {
      throw failure("Reload Quillmar to open the native Tarn drawer.");
    }
    await entry.nativeMenuReady();
    await verify(original);
    return entry;
  };

  const openChat = async (original) => {
    await verify(original);
    await menuReady(original);
    const voice = page.QuillmarVoice;
    const call = voiceCall(voice);
    if (call && typeof voice.desktopControl === "function") {
      await voice.desktopControl({
        type: "collapse",
        actorId: original.actorId,
        sessionId: call.sessionId,
        controllerEpoch: call.controllerEpoch,
      });
    }
    const entry = page.QxTarnEntry;
    const opened = isObject(entry) && typeof entry.openFull === "function" ? await entry.openFull() : false;
    if (opened === false) throw failure("Tarn chat could not open. Open Quillmar and try again.");
  };

  const openNativeChat = async () => {
    const original = identity();
    if (!original) throw failure(ACCOUNT_CHANGED);
    await verify(original);
    await menuReady(original);
    const invoke = page.__quillmarInvoke;
    if (typeof invoke !== "function") throw failure("Update the Quillmar desktop app to open Tarn.");
    const ack = await invoke.call(page, "tarn_chat_present", {});
    await verify(original);
    return ack;
  };

  const receiptCurrent = (receipt) => {
    try {
      return typeof receipt.isCurrent === "function" && receipt.isCurrent() === true;
    } catch {
      return false;
    }
  };

  const openApprovals = async (original) => {
    await verify(original);
    const reader = page.QxLiveVoiceApproval;
    if (!isObject(reader) || reader.inboxReaderVersion !== 1 || typeof reader.openInboxWithReceipt !== "function") {
      throw failure(APPROVALS_LOADING);
    }
    const voiceBefore = page.QuillmarVoice;
    const callBefore = voiceCall(voiceBefore);
    const result = await reader.openInboxWithReceipt({
      db: original.client,
      actorId: original.actorId,
      getDb: databaseClient,
      isCurrent: () => current(original),
      onStatus: toast,
    });
    await verify(original);
    const receipt = isObject(result) ? result.receipt : null;
    if (page.QxLiveVoiceApproval !== reader || !isObject(receipt) || receipt.version !== 1 ||
        receipt.reader !== "original_approval_center" || receipt.mode !== "inbox" ||
        receipt.actorId !== original.actorId || receipt.scope !== "actor" || receipt.adopted !== true ||
        !receiptCurrent(receipt)) {
      throw failure(APPROVALS_NOT_SHOWN);
    }
    const voice = page.QuillmarVoice;
    const call = voiceCall(voice);
    if (!call) return;
    if (voice !== voiceBefore || !callBefore || call.actorId !== original.actorId ||
        call.sessionId !== callBefore.sessionId || call.controllerEpoch !== callBefore.controllerEpoch ||
        typeof voice.desktopControl !== "function") {
      throw failure(CALL_CHANGED);
    }
    const collapsed = await voice.desktopControl({
      type: "collapse",
      actorId: original.actorId,
      sessionId: call.sessionId,
      controllerEpoch: call.controllerEpoch,
    });
    await verify(original);
    if (collapsed === false || page.QuillmarVoice !== voice) throw failure("The original Tarn call presentation changed.");
    const after = voiceCall(voice);
    if (after && (after.sessionId !== call.sessionId || after.controllerEpoch !== call.controllerEpoch ||
        after.actorId !== call.actorId)) {
      throw failure(CALL_CHANGED);
    }
    const controller = result.controller;
    if (!isObject(controller) || typeof controller.open !== "function" || typeof controller.inboxReceipt !== "function") {
      throw failure(APPROVALS_NOT_SHOWN);
    }
    await controller.open();
    const inbox = controller.inboxReceipt();
    if (!isObject(inbox) || inbox.actorId !== original.actorId || inbox.mode !== "inbox" || inbox.adopted !== true ||
        !receiptCurrent(inbox)) {
      throw failure(APPROVALS_NOT_SHOWN);
    }
  };

  const readReady = async (original) => {
    if (!current(original)) throw failure(APPROVAL_ACCOUNT_CHANGED);
    const center = page.QxLiveVoiceApproval;
    const ui = page.QxTarnUI;
    if (!isObject(center) || center.version !== 2 || center.inboxReaderVersion !== 1 ||
        typeof center.openInboxWithReceipt !== "function" || typeof page.QxPeekDrawer !== "function" ||
        !isObject(ui) || typeof ui.preview !== "function") {
      throw failure(APPROVALS_LOADING);
    }
    let read;
    if (center.readyCountVersion === 1 && typeof center.countReady === "function") read = center.countReady;
    // A center that knows meeting sources but has no ready count is never
    // read through the older count.
    else if (center.meetingSourcesVersion == null && typeof center.count === "function") read = center.count;
    else throw failure("The ready approval count is still loading.");
    const count = await read({
      db: original.client,
      actorId: original.actorId,
      getDb: databaseClient,
      isCurrent: () => current(original),
    });
    if (!current(original)) throw failure(APPROVAL_ACCOUNT_CHANGED);
    return { version: 1, actorId: original.actorId, count };
  };

  const voiceSocketAddress = () => {
    const config = page.QUILLMAR_CONFIG;
    return new URL(config.voiceWebSocketUrl());
  };

  const requestMetadata = async (original, body) => {
    const token = await accessToken(original, "Sign in to use the original meeting source.");
    const address = voiceSocketAddress();
    if ((address.protocol !== "wss:" && address.protocol !== "https:") || address.username !== "" ||
        address.password !== "" || !address.pathname.endsWith(LISTEN_PATH)) {
      throw failure("Meeting sources are still loading.");
    }
    address.protocol = "https:";
    address.search = "";
    address.searchParams.set("meeting", "1");
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), METADATA_TIMEOUT_MS);
    let response;
    let parsed;
    try {
      response = await page.fetch(address.href, {
        method: "POST",
        headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify(body),
        signal: abort.signal,
      });
      parsed = JSON.parse(await response.text());
    } finally {
      clearTimeout(timer);
    }
    await verify(original);
    if (!response.ok) throw failure("Meeting recording is unavailable for this selection.");
    return parsed;
  };

  const buildListenUrl = async (original, input) => {
    const token = await accessToken(original, "Sign in to record this meeting.");
    const given = isObject(input) ? input : {};
    const scope = isObject(given.setup) && isObject(given.setup.scope) ? given.setup.scope : {};
    const address = voiceSocketAddress();
    address.protocol = "wss:";
    address.search = "";
    const query = address.searchParams;
    query.set("token", token);
    query.set("mode", "listen");
    query.set("sessionType", "other");
    query.set("meeting_capture", String(given.sessionId));
    query.set("meeting_opt_in", "1");
    query.set("meeting_scope", scope.projectId == null ? "personal" : "project");
    if (scope.projectId != null) query.set("projectId", String(scope.projectId));
    if (scope.organizationId != null) query.set("orgId", String(scope.organizationId));
    if (given.resumeHandle) query.set("resume", String(given.resumeHandle));
    return address.href;
  };

  const captureOwnerPorts = (Session) => ({
    owner: identity,
    isCurrent: current,
    assertPersonalAI: async (original) => {
      await verify(original);
      const preference = page.QxAiPreference;
      if (!preference || typeof preference.assertAllowed !== "function") throw failure("AI preferences are still loading.");
      await preference.assertAllowed();
      await verify(original);
    },
    personalAIAllowed: (original) => current(original) && personalAIAllowed(),
    sourceViewerVersion: () => {
      const approvals = page.QxMeetingApprovals;
      const center = page.QxLiveVoiceApproval;
      return isObject(approvals) && approvals.version === 1 && isObject(center) && center.meetingSourcesVersion === 1 ? 1 : 0;
    },
    native: meetingPorts.native,
    openSetup: (original) => meetingPorts.openSetup(original),
    requestMetadata,
    Session,
    buildListenUrl,
    subscribeAuthorityChange: (listener) => {
      const handler = () => {
        try {
          listener();
        } catch {
          // the owner's own check failed; nothing to add here
        }
      };
      listen("quillmar:ai-preference-changed", handler);
      const client = databaseClient();
      const subscription = client && client.auth
        ? onAuthChange(client, () => {
          handler();
          refresh();
        })
        : null;
      return () => {
        unlisten("quillmar:ai-preference-changed", handler);
        unsubscribe(subscription);
      };
    },
    onResult: () => raise("qx:voice-approvals-changed"),
  });

  const runtime = new TarnDesktopSession({
    owner: identity,
    isCurrent: current,
    verifyOwner: verify,
    assistantName: () => {
      const name = give(page.QxAIAssistantName, "name");
      return typeof name === "string" && name !== "" ? name : "Tarn";
    },
    nativeCapabilities: () => page.__QUILLMAR_TARN_NATIVE__,
    personalAIAllowed,
    meetingCapabilities: () => {
      const capabilities = ask(meeting(), "capabilities");
      return isObject(capabilities) ? capabilities : {};
    },
    approvals: { snapshot: (original) => approvalCount.snapshot(original) },
    assertPersonalAI,
    show: () => navigate("quillmar-tarn://show"),
    openSearchFallback: async (original) => {
      await verify(original);
      if (typeof page.toggleSpotlightSearch !== "function") throw failure("Search is still loading.");
      page.toggleSpotlightSearch(true);
      navigate("quillmar-tarn://main");
    },
    openFilesFallback: async (original) => {
      await verify(original);
      if (typeof page.qxOpenDrive !== "function") throw failure("Files are still loading.");
      await page.qxOpenDrive({ view: "files", scope: "workspace" });
      navigate("quillmar-tarn://main");
    },
    openChat,
    openApprovals,
    openRecordingSetup: async (original) => {
      await verify(original);
      const captureOwner = meeting();
      if (!captureOwner || typeof captureOwner.openSetup !== "function") {
        throw failure("Meeting recording is not available in this desktop build yet.");
      }
      return captureOwner.openSetup();
    },
    recordingSetup: (original) => ask(meeting(), "reviewedSetup", original),
    isRecordingSetupCurrent: (setup, original) => ask(meeting(), "isSetupCurrent", setup, original) === true,
    meeting: {
      snapshot: () => ask(meeting(), "snapshot"),
      isActive: () => ask(meeting(), "isActive") === true,
      control: async (command, context) => {
        const captureOwner = meeting();
        if (!captureOwner || typeof captureOwner.control !== "function") {
          throw failure("Meeting recording is not available yet.");
        }
        const type = isObject(command) ? command.type : undefined;
        if (type === "start" || type === "resume") {
          if (!meetingPorts || typeof meetingPorts.withGesture !== "function") {
            throw failure("Meeting recording is not available yet.");
          }
          const intent = isObject(context) ? context.nativeIntentId : undefined;
          return meetingPorts.withGesture(intent, () => captureOwner.control(command), type);
        }
        return captureOwner.control(command);
      },
    },
    voice: {
      snapshot: () => voiceCall(page.QuillmarVoice),
      isActive: () => ask(page.QuillmarVoice, "isLive") === true,
      desktopVersion: () => {
        const voice = page.QuillmarVoice;
        return voice && voice.desktopControlsVersion !== undefined ? voice.desktopControlsVersion : 0;
      },
      show: voiceControl("show"),
      mute: voiceControl("mute"),
      pause: voiceControl("pause"),
      resume: voiceControl("resume"),
      end: voiceControl("end"),
    },
  });

  const approvalCount = new TarnDesktopApprovalCount({
    owner: identity,
    isCurrent: current,
    onChange: refresh,
    readReady,
  });

  const windowOwner = Object.freeze({ kind: "native-tarn-window" });
  const nativeLayout = (() => {
    if (typeof createTarnNativeLayout !== "function") return null;
    try {
      const layout = createTarnNativeLayout({ runtime, identity, current, meeting, windowOwner });
      return isObject(layout) ? layout : null;
    } catch {
      return null;
    }
  })();
  const managedHost = (() => {
    if (typeof createTarnManagedHost !== "function") return null;
    try {
      const host = createTarnManagedHost({ identity, current });
      return isObject(host) ? host : null;
    } catch {
      return null;
    }
  })();

  // ---- the native read ----

  const bindApprovalAuth = () => {
    const client = databaseClient();
    if (client === approvalAuthClient) return;
    unsubscribe(approvalAuthSubscription);
    approvalAuthSubscription = null;
    approvalAuthClient = client;
    approvalCount.invalidate();
    if (client && client.auth) {
      approvalAuthSubscription = onAuthChange(client, () => {
        approvalCount.invalidate();
        refresh();
      });
    }
  };

  const probeCapture = (probed) => {
    const native = meetingPorts && isObject(meetingPorts.native) ? meetingPorts.native : null;
    if (!native || typeof native.capabilities !== "function") return;
    const setCapture = (value) => {
      try {
        page.__QUILLMAR_TARN_NATIVE__.meetingCapture = value;
      } catch {
        // a page that froze the object keeps its value
      }
    };
    let answer;
    try {
      answer = Promise.resolve(native.capabilities());
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (value) => {
        if (ended || !current(probed)) return;
        setCapture(isObject(value) && value.version === 1 && value.available === true &&
          value.systemAudio === true && value.microphone === true);
        refresh();
      },
      () => {
        if (!ended && current(probed)) setCapture(false);
      },
    );
  };

  const activityKey = (snapshot) => {
    if (snapshot.mode === "tarn_call" && snapshot.call) {
      return "call:" + snapshot.call.controllerEpoch + ":" + snapshot.call.sessionId;
    }
    if (snapshot.mode === "meeting_recording" && snapshot.meeting && ACTIVE_MEETING_STATES.has(snapshot.meeting.state)) {
      return "meeting:" + snapshot.meeting.sessionId;
    }
    return null;
  };

  const matchesAny = (element, selectors) => {
    try {
      return selectors.some((selector) => element.matches(selector));
    } catch {
      return false;
    }
  };

  const presentation = () => {
    const hub = page.MobileChatHub;
    const doc = documentOf();
    let callExpanded = false;
    if (ask(page.QuillmarVoice, "isOpen") === true) {
      const overlay = doc ? ask(doc, "getElementById", "ai-voice-overlay") : null;
      callExpanded = !overlay || !matchesAny(overlay, COLLAPSED_CALL_SELECTORS);
    }
    return {
      chatOpen: ask(hub, "isOpen") === true,
      chatExpanded: ask(hub, "isExpanded") === true,
      callExpanded,
      approvalsOpen: Boolean(doc && ask(doc, "querySelector", ".qxt-focused-approvals")),
    };
  };

  // One key of the read; a failing page service leaves that key empty and the
  // read still answers.
  const part = (read, empty) => {
    try {
      const value = read();
      return value === undefined ? empty : value;
    } catch {
      return empty;
    }
  };

  const endedRead = () => ({
    snapshot: runtime.snapshot(),
    actorId: null,
    lastAck: null,
    commandAcks: [],
    captureRequests: [],
    nativeLayout: null,
    nativeChatLayout: null,
    presentation: {},
  });

  const read = () => {
    if (ended) return endedRead();
    const reader = identity();
    try {
      bindApprovalAuth();
      if (reader && reader !== probedOwner) {
        probedOwner = reader;
        probeCapture(reader);
      }
      const ticked = approvalCount.tick(activityKey(runtime.snapshot()));
      if (ticked && typeof ticked.catch === "function") ticked.catch(() => {});
    } catch {
      // The background work shows up in a later read; this one still answers.
    }
    return {
      snapshot: runtime.snapshot(),
      actorId: reader ? reader.actorId : null,
      lastAck,
      commandAcks: commandAcks.slice(),
      captureRequests: part(() => {
        const requests = meetingPorts ? meetingPorts.read() : [];
        return Array.isArray(requests) ? requests : [];
      }, []),
      nativeLayout: part(() => (nativeLayout ? nativeLayout.read() : null), null),
      nativeChatLayout: part(() => (managedHost ? managedHost.read() : null), null),
      presentation: part(presentation, {}),
    };
  };

  // ---- commands ----

  const recordAck = (ack) => {
    if (ended) return;
    lastAck = Object.freeze(ack);
    commandAcks.push(lastAck);
    if (commandAcks.length > ACK_LIMIT) commandAcks.splice(0, commandAcks.length - ACK_LIMIT);
  };

  const dispatch = (request) => {
    if (ended || !isObject(request)) return false;
    let command;
    let id;
    try {
      command = { ...request, explicitUserGesture: true };
      // The id goes back in every later read: only one of the command form is kept.
      id = typeof request.id === "string" && request.id.length <= ACK_ID_LIMIT ? request.id : null;
    } catch {
      return false;
    }
    runtime.command(command).then(
      () => recordAck({ id, ok: true }),
      (error) => {
        const message = error && typeof error.message === "string" && PASS_THROUGH.has(error.message)
          ? error.message
          : GENERIC_ACK;
        recordAck({ id, ok: false, message });
      },
    );
    return true;
  };

  const settingsCommand = (command) => {
    serial += 1;
    return runtime.command({
      version: 1,
      id: "settings:" + serial,
      at: Date.now(),
      explicitUserGesture: true,
      command,
    });
  };

  // ---- frames ----

  const takeFrame = (value) => {
    if (!isObject(value) || value.version !== 1 || typeof value.windowLifetime !== "string" ||
        typeof value.active !== "boolean") {
      return false;
    }
    if (nativeFrame && nativeFrame.windowLifetime !== value.windowLifetime) return false;
    const chat = value.active && value.kind === "chat";
    if (chat) {
      if (page.__QUILLMAR_TARN_NATIVE__ && page.__QUILLMAR_TARN_NATIVE__.managedChatLayoutVersion === 1) {
        if (!managedHost || managedHost.update(value) !== true) return false;
      }
    } else if (managedHost) {
      managedHost.update(value);
    }
    nativeFrame = value.active
      ? { windowLifetime: value.windowLifetime, kind: typeof value.kind === "string" ? value.kind : null }
      : null;
    const doc = documentOf();
    const root = doc ? doc.documentElement : null;
    if (root) {
      if (chat) ask(root, "setAttribute", "data-qxt-native-drawer", "chat");
      else ask(root, "removeAttribute", "data-qxt-native-drawer");
    }
    raise("quillmar:tarn-native-frame");
    return true;
  };

  // ---- lifetime ----

  const invalidateApprovals = () => {
    approvalCount.invalidate();
    refresh();
  };

  const dispose = (item) => {
    ask(item, "dispose");
  };

  const onPageHide = () => {
    if (ended) return;
    ended = true;
    unsubscribe(approvalAuthSubscription);
    approvalAuthSubscription = null;
    approvalAuthClient = null;
    dispose(approvalCount);
    dispose(nativeLayout);
    dispose(managedHost);
    dispose(runtime);
    dispose(meetingPorts);
    unlisten("qx:voice-approvals-changed", invalidateApprovals);
    unlisten("quillmar:ai-preference-changed", invalidateApprovals);
    unlisten("pagehide", onPageHide);
    lastAck = null;
    commandAcks = [];
    owner = null;
  };

  listen("qx:voice-approvals-changed", invalidateApprovals);
  listen("quillmar:ai-preference-changed", invalidateApprovals);
  listen("pagehide", onPageHide);

  // The native side's values are refused by a false, never by an exception.
  const guarded = (fn) => (value) => {
    try {
      return fn(value) === true;
    } catch {
      return false;
    }
  };

  page.__quillmarTarnNativePresentation = guarded((value) => (nativeLayout ? nativeLayout.update(value) : false));
  page.__quillmarTarnNativeRead = read;
  page.__quillmarTarnNativeDispatch = guarded(dispatch);
  page.__quillmarTarnNativeFrame = guarded(takeFrame);
  page.__quillmarTarnCaptureAck = guarded((value) => (meetingPorts ? meetingPorts.ack(value) : false));
  page.__quillmarTarnCaptureEvent = guarded((value) => {
    if (!isObject(value)) return false;
    if (value.type === "audio" && !personalAIAllowed()) return false;
    return meetingPorts ? meetingPorts.event(value) : false;
  });

  page.QxTarnDesktop = Object.freeze({
    version: 1,
    nativeChatEntryVersion: 1,
    snapshot: () => runtime.snapshot(),
    capabilities: () => runtime.capabilities(),
    subscribe: (listener) => runtime.subscribe(listener),
    nativeManagedHost: Object.freeze({
      version: 1,
      budget: () => (managedHost ? managedHost.budget() : null),
      plan: (inputs) => (managedHost ? managedHost.plan(inputs) : null),
    }),
    show: () => settingsCommand("tarn.show"),
    openChat: () => openNativeChat(),
    openCall: () => settingsCommand("tarn.voice.open"),
    openRecordingSetup: () => settingsCommand("tarn.recording.setup"),
    isMeetingRecordingActive: () => runtime.isMeetingRecordingActive(),
  });
})();
