import { MeetingCaptureController } from "./meeting-capture-controller.js";
import { NativeMeetingPCM } from "./meeting-native-audio.js";
// The one owner of meeting recording in the main page: it runs the reviewed
// set-up, holds the recording's binding, drives the capture controller over
// the meeting ports, and sends the mixed native audio over the page's own
// listen connection once the server and the provider are both ready.
"use strict";

const UUID = /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/;
const SHA256 = /^[0-9a-f]{64}$/;
const ORGANIZATION_ID = /^[1-9][0-9]{0,18}$/;
const LISTEN_PATH = "/functions/v1/gemini-live";
const REQUIRED_PORTS = [
  "owner", "isCurrent", "personalAIAllowed", "assertPersonalAI", "sourceViewerVersion", "openSetup",
  "requestMetadata", "buildListenUrl", "Session", "subscribeAuthorityChange",
];
const NATIVE_PORTS = [
  "capabilities", "allocateSession", "start", "pause", "resume", "stop", "heartbeat", "subscribeAudio",
  "subscribeState", "retireSession",
];
const SCOPE_KEYS = ["actorId", "organizationId", "projectId", "resourceId"];
const ACTIVE_STATES = new Set(["starting", "recording", "paused"]);
const RECOVERED_STATES = new Set(["complete", "partial", "interrupted"]);
const INTERRUPTING_EVENTS = new Set(["error", "interrupted", "failed", "unavailable"]);
const HEARTBEAT_MS = 5000;
const SERVER_SILENCE_MS = 15000;
const AUTHORIZATION_MS = 20000;
const FINISH_MS = 120000;
const CHECKPOINT_LIMIT = 8;
const REASON_LIMIT = 300;
const GAP_REASON_LIMIT = 80;

const isObject = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
const failure = (message) => new Error(message);
const messageOf = (error) => (error && typeof error.message === "string" ? error.message : String(error));
const textOrNull = (value) => (typeof value === "string" && value !== "" ? value : null);
const jsonCopy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
const cut = (text, limit) => {
  const characters = Array.from(text);
  return characters.length > limit ? characters.slice(0, limit).join("") : text;
};
const deepFreeze = (value) => {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
};
// JSON text with the keys of every object sorted, so that key order never
// decides whether two scopes are the same.
const canonical = (value) => {
  if (Array.isArray(value)) return "[" + value.map(canonical).join(",") + "]";
  if (isObject(value)) {
    const keys = Object.keys(value).sort();
    return "{" + keys.map((key) => JSON.stringify(key) + ":" + canonical(value[key])).join(",") + "}";
  }
  return JSON.stringify(value) ?? "null";
};
// The server may send an organization id as a number; it stands for its text.
const organizationText = (value) => {
  if (value === null || value === undefined) return null;
  return typeof value === "string" ? value : JSON.stringify(value);
};
const publicResource = (scope) =>
  scope.projectId === null ? { type: "general", id: null } : { type: "project", id: scope.projectId };
const sameResource = (resource, scope) => {
  const expected = publicResource(scope);
  return isObject(resource) && resource.type === expected.type && (resource.id ?? null) === expected.id;
};

// A recording scope the given owner may have chosen: personal, or one project.
function isOwnScope(scope, owner) {
  if (!isObject(scope) || !owner) return false;
  const keys = Object.keys(scope).sort();
  if (keys.length !== SCOPE_KEYS.length || keys.some((key, i) => key !== SCOPE_KEYS[i])) return false;
  const { actorId, organizationId, projectId, resourceId } = scope;
  if (actorId !== owner.actorId) return false;
  if (projectId === null && resourceId === null && organizationId === null) return true;
  return typeof projectId === "string" && UUID.test(projectId) &&
    (resourceId === projectId || resourceId === "project:" + projectId) &&
    (organizationId === null || (typeof organizationId === "string" && ORGANIZATION_ID.test(organizationId)));
}

function isListenEndpoint(text) {
  if (typeof text !== "string") return false;
  try {
    const address = new URL(text);
    return address.protocol === "https:" && address.username === "" && address.password === "" &&
      address.pathname.endsWith(LISTEN_PATH);
  } catch {
    return false;
  }
}

// The listen address must be the server's endpoint, carry this account's
// token and this recording's scope, and nothing that would turn it into
// another kind of session.
function isListenAddress(address, { endpoint, token, binding, resumeHandle }) {
  let url;
  let expected;
  try {
    url = new URL(address);
    expected = new URL(endpoint);
    expected.protocol = "wss:";
  } catch {
    return false;
  }
  if (url.protocol !== "wss:" || url.origin !== expected.origin || url.pathname !== expected.pathname ||
      url.username !== "" || url.password !== "") {
    return false;
  }
  const query = url.searchParams;
  const once = (key, value) => {
    const all = query.getAll(key);
    return all.length === 1 && all[0] === value;
  };
  const { scope } = binding;
  const personal = scope.projectId === null;
  return once("token", token) && once("mode", "listen") && once("meeting_capture", binding.sessionId) &&
    once("meeting_opt_in", "1") && once("meeting_scope", personal ? "personal" : "project") &&
    (personal ? !query.has("projectId") : once("projectId", scope.projectId)) &&
    (scope.organizationId === null
      ? !query.has("orgId")
      : !query.has("orgId") || once("orgId", scope.organizationId)) &&
    (query.has("resume") ? once("resume", resumeHandle) : resumeHandle === "") &&
    !query.getAll("nav").includes("1") && !query.has("pitchId") && !query.has("bidId");
}

export function createMeetingCaptureOwner(ports) {
  const given = isObject(ports) ? ports : {};
  for (const name of REQUIRED_PORTS) {
    if (typeof given[name] !== "function") throw failure("Required meeting owner port missing: " + name);
  }
  const native = isObject(given.native) ? given.native : {};
  const now = typeof given.now === "function" ? given.now : () => Date.now();
  const setTimer = typeof given.setTimeout === "function" ? given.setTimeout : (fn, ms) => setTimeout(fn, ms);
  const clearTimer = typeof given.clearTimeout === "function" ? given.clearTimeout : (id) => clearTimeout(id);
  const setEvery = typeof given.setInterval === "function" ? given.setInterval : (fn, ms) => setInterval(fn, ms);
  const clearEvery = typeof given.clearInterval === "function" ? given.clearInterval : (id) => clearInterval(id);

  let setup = null;
  let serverCapabilities = null;
  let nativeCapabilities = null;
  let original = null;
  let binding = null;
  let epoch = 0;
  let starting = false;
  let stopping = false;
  let retired = false;
  let disposed = false;
  let nativeStarted = false;
  let stopUnconfirmed = false;
  let stopAttempt = null;
  let forcedState = null;
  let postProcess = null;
  let result = null;
  // Audio that arrives after a confirmed stop closed the mixer is late, not
  // a fault.
  let audioClosed = false;
  let queue = Promise.resolve();
  let nativeRemovers = [];
  const listeners = new Set();

  // The listen connection of the current start and its readiness gates.
  let link = null;
  let connection = null;
  let mixer = null;
  let proof = null;
  let providerReady = false;
  let readiness = null;
  let checkpoints = [];
  let lastServerBeat = 0;
  let authorizationTimer = null;
  let heartbeatTimer = null;
  let finishTimer = null;
  let nativeHeartbeatRunning = false;

  const isCurrent = (owner) => Boolean(owner) && given.isCurrent(owner) === true;
  const aiAllowed = (owner) => given.personalAIAllowed(owner) === true;
  const nativePortsPresent = () => NATIVE_PORTS.every((name) => typeof native[name] === "function");

  // ---- account and server checks ----

  async function accountCheck(owner) {
    const changed = () => failure("Original recording account changed");
    if (!isCurrent(owner)) throw changed();
    let answer;
    try {
      answer = await owner.client.auth.getUser();
    } catch {
      throw changed();
    }
    const user = isObject(answer) && isObject(answer.data) && isObject(answer.data.user) ? answer.data.user : null;
    if (!isObject(answer) || answer.error || !user || user.id !== owner.actorId || !isCurrent(owner)) throw changed();
  }

  async function accessToken(owner) {
    let answer;
    try {
      answer = await owner.client.auth.getSession();
    } catch {
      answer = null;
    }
    const data = isObject(answer) && isObject(answer.data) ? answer.data : {};
    const session = isObject(data.session) ? data.session : null;
    if (!session || answer.error || !isObject(session.user) || session.user.id !== owner.actorId ||
        typeof session.access_token !== "string" || session.access_token === "") {
      throw failure("Original recording token unavailable");
    }
    return session.access_token;
  }

  async function metadata(owner, body) {
    await accountCheck(owner);
    const answer = await given.requestMetadata(owner, body);
    await accountCheck(owner);
    return answer;
  }

  async function askServer(owner, scope) {
    const answer = await metadata(owner, { action: "capabilities", resource: publicResource(scope), opt_in: true });
    if (!isObject(answer) || answer.acknowledged !== true || answer.version !== 1 || answer.actorId !== owner.actorId) {
      throw failure("Original meeting response could not be confirmed");
    }
    if (!isListenEndpoint(answer.live_endpoint)) throw failure("Configured original listen endpoint unavailable");
    if (answer.enabled !== true || answer.meetingSourcesVersion !== 1 || answer.verifiedReviewVersion !== 1 ||
        answer.nativeMeetingResumeVersion !== 1 || answer.retentionCleanupEnabled !== true ||
        answer.actor_id !== scope.actorId || !sameResource(answer.resource, scope) ||
        organizationText(answer.organization_id) !== scope.organizationId ||
        typeof answer.scope_sha256 !== "string" || !SHA256.test(answer.scope_sha256)) {
      throw failure("Meeting capture is not enabled for this exact original project");
    }
    return deepFreeze(jsonCopy(answer));
  }

  async function freshCapabilityCheck(forStart) {
    if (!setup || !isCurrent(original)) throw failure("Choose the original meeting setup again");
    await given.assertPersonalAI(original);
    const answer = await askServer(original, setup.scope);
    if (forStart && answer.scope_sha256 !== setup.scopeSha256) {
      throw failure("Original reviewed project context changed");
    }
    serverCapabilities = answer;
  }

  function usable() {
    if (disposed || !nativePortsPresent() || given.sourceViewerVersion() !== 1) return false;
    const owner = given.owner();
    if (!isCurrent(owner) || !aiAllowed(owner)) return false;
    const nativeAnswer = nativeCapabilities;
    if (!nativeAnswer || nativeAnswer.version !== 1 || nativeAnswer.available !== true ||
        nativeAnswer.systemAudio !== true || nativeAnswer.microphone !== true) {
      return false;
    }
    return Boolean(serverCapabilities) && serverCapabilities.enabled === true && original === owner &&
      serverCapabilities.actorId === owner.actorId;
  }

  // ---- snapshot ----

  function snapshot() {
    const kept = controller.snapshot();
    // Until the controller starts the new recording, its record is the last one's.
    const record = kept && (!binding || kept.sessionId === binding.sessionId) ? kept : null;
    if (!record && !binding) return null;
    const view = record ? { ...record }
      : MeetingCaptureController.startingRecord(binding.sessionId, binding.scope, now());
    if (forcedState) view.state = forcedState;
    view.scopeSha256 = binding ? binding.scopeSha256 : null;
    view.transportState = connection && connection.ready === true ? "ready" : "disconnected";
    view.postProcess = postProcess;
    view.result = result === null ? null : jsonCopy(result);
    return deepFreeze(view);
  }

  function publish() {
    const view = snapshot();
    for (const listener of [...listeners]) {
      try {
        listener(view);
      } catch {
        // One listener's failure is its own.
      }
    }
    return view;
  }

  function isActive() {
    if (stopUnconfirmed || starting) return true;
    const view = snapshot();
    return Boolean(view) && ACTIVE_STATES.has(view.state);
  }

  function isSetupCurrent(candidate, owner) {
    return Boolean(candidate) && candidate === setup && Boolean(owner) && Boolean(original) &&
      original.actorId === owner.actorId && original.client === owner.client && isCurrent(owner) &&
      given.sourceViewerVersion() === 1;
  }

  function capabilities() {
    const ok = usable();
    const version = (name) => (ok ? serverCapabilities[name] : 0);
    return Object.freeze({
      version: 1,
      meetingSourcesVersion: version("meetingSourcesVersion"),
      verifiedReviewVersion: version("verifiedReviewVersion"),
      nativeMeetingResumeVersion: version("nativeMeetingResumeVersion"),
      retentionCleanupEnabled: ok && serverCapabilities.retentionCleanupEnabled === true,
      enabled: ok,
    });
  }

  // ---- set-up ----

  async function openSetup() {
    if (isActive()) throw failure("Use the original active recording controls");
    if (!nativePortsPresent() || given.sourceViewerVersion() !== 1) {
      throw failure("Signed desktop capture and the guarded source viewer are required");
    }
    const owner = given.owner();
    await accountCheck(owner);
    await given.assertPersonalAI(owner);
    const nativeAnswer = await NativeMeetingPCM.requireCapability(native);
    const chosen = await given.openSetup(owner);
    await accountCheck(owner);
    if (!isObject(chosen) || chosen.optIn !== true || !isOwnScope(chosen.scope, owner)) {
      throw failure("Explicitly choose the original project and recording source");
    }
    const { actorId, organizationId, projectId, resourceId } = chosen.scope;
    const scope = deepFreeze({ actorId, organizationId, projectId, resourceId });
    const server = await askServer(owner, scope);
    nativeCapabilities = deepFreeze(jsonCopy(nativeAnswer));
    serverCapabilities = server;
    setup = deepFreeze({ version: 1, scope, scopeSha256: server.scope_sha256, optIn: true, reviewedAt: now() });
    original = owner;
    publish();
    return setup;
  }

  // ---- the controller and its native ports ----

  const sameBinding = (command, bound) =>
    Boolean(bound) && isObject(command) && command.sessionId === bound.sessionId &&
    canonical(command.scope) === canonical(bound.scope);

  async function nativeStart(command) {
    const bound = binding;
    const mine = epoch;
    if (!sameBinding(command, bound)) throw failure("Original native start binding changed");
    await connect();
    await accountCheck(original);
    await given.assertPersonalAI(original);
    const answer = await native.start({
      ...bound,
      explicitUserGesture: true,
      serverReady: jsonCopy(proof),
      providerSetupComplete: true,
    });
    if (epoch !== mine || retired) throw failure("Native start was retired");
    nativeStarted = true;
    return answer;
  }

  function nativeControl(type) {
    return async (command) => {
      const bound = binding;
      if (!sameBinding(command, bound)) throw failure("Original native session control required");
      const answer = await native[type](type === "resume" ? { ...bound, explicitUserGesture: true } : { ...bound });
      if (type === "pause" && mixer) mixer.pause();
      if (type === "stop") nativeStarted = false;
      return answer;
    };
  }

  const controller = new MeetingCaptureController({
    now,
    randomUUID: () => {
      const sessionId = binding ? binding.sessionId : null;
      if (typeof sessionId !== "string" || !UUID.test(sessionId)) throw failure("Root-issued native session required");
      return sessionId;
    },
    authorize: () => accountCheck(original),
    checkRecordingPolicy: () => freshCapabilityCheck(false),
    checkPersonalAI: () => given.assertPersonalAI(original),
    checkFunding: () => connect(),
    native: {
      start: nativeStart,
      pause: nativeControl("pause"),
      resume: nativeControl("resume"),
      stop: nativeControl("stop"),
      heartbeat: nativeControl("heartbeat"),
    },
  });

  // ---- the listen connection ----

  const live = (own) => own !== null && own === link && own.epoch === epoch;

  function stopTimers() {
    if (heartbeatTimer !== null) clearEvery(heartbeatTimer);
    if (finishTimer !== null) clearTimer(finishTimer);
    if (authorizationTimer !== null) clearTimer(authorizationTimer);
    heartbeatTimer = null;
    finishTimer = null;
    authorizationTimer = null;
  }

  function stopConnection() {
    const stopped = connection;
    link = null;
    connection = null;
    mixer = null;
    proof = null;
    providerReady = false;
    checkpoints = [];
    if (authorizationTimer !== null) clearTimer(authorizationTimer);
    authorizationTimer = null;
    if (stopped && typeof stopped.stop === "function") {
      try {
        stopped.stop();
      } catch {
        // a connection that fails to stop is dropped all the same
      }
    }
  }

  function newReadinessWait() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    promise.catch(() => {});
    const wait = { promise, resolve, reject, completed: false };
    readiness = wait;
    if (authorizationTimer !== null) clearTimer(authorizationTimer);
    authorizationTimer = setTimer(() => {
      if (readiness !== wait || wait.completed) return;
      authorizationTimer = null;
      const reason = "Meeting authorization timed out";
      wait.reject(failure(reason));
      interrupt(reason);
    }, AUTHORIZATION_MS);
  }

  function failReadiness(error) {
    if (readiness && !readiness.completed) readiness.reject(error);
  }

  function openGates() {
    if (!proof || !providerReady) return;
    try {
      flushCheckpoints();
    } catch (error) {
      failReadiness(error);
      interrupt(messageOf(error));
      return;
    }
    if (readiness && !readiness.completed) {
      readiness.completed = true;
      if (authorizationTimer !== null) clearTimer(authorizationTimer);
      authorizationTimer = null;
      readiness.resolve();
    }
  }

  function flushCheckpoints() {
    if (!proof || !providerReady) return;
    const entries = checkpoints;
    checkpoints = [];
    const socket = connection ? connection.socket : null;
    for (const { socket: arrivedOn, checkpoint } of entries) {
      if (arrivedOn !== socket) continue;
      if (proof.segment_id !== undefined && proof.segment_id !== null && checkpoint.segment_id !== proof.segment_id) {
        throw failure("Checkpoint belongs to another original segment");
      }
      send({
        type: "meeting_checkpoint_ack",
        session_id: binding.sessionId,
        segment_id: checkpoint.segment_id,
        checkpoint_sha256: checkpoint.checkpoint_sha256,
      });
    }
  }

  function sendOn(socket, message) {
    if (!socket || socket.readyState !== 1) return false;
    if (message.type !== "meeting_capture_abort" && (retired || !isCurrent(original))) return false;
    try {
      socket.send(JSON.stringify(message));
      return true;
    } catch {
      return false;
    }
  }

  const send = (message) => sendOn(connection ? connection.socket : null, message);

  function reportGap(reason) {
    if (!binding || retired) return;
    send({ type: "meeting_audio_gap", session_id: binding.sessionId, reason: cut(String(reason), GAP_REASON_LIMIT) });
  }

  async function listenAddress(own, handle) {
    const owner = original;
    const resumeHandle = handle === undefined || handle === null ? "" : String(handle);
    await accountCheck(owner);
    await given.assertPersonalAI(owner);
    const address = await given.buildListenUrl(owner, { setup, sessionId: own.binding.sessionId, resumeHandle });
    await accountCheck(owner);
    const token = await accessToken(owner);
    const endpoint = serverCapabilities ? serverCapabilities.live_endpoint : null;
    if (typeof address !== "string" ||
        !isListenAddress(address, { endpoint, token, binding: own.binding, resumeHandle })) {
      throw failure("Original authenticated native listen URL required");
    }
    return address;
  }

  function openConnection() {
    const own = { epoch, binding, socket: undefined };
    link = own;
    newReadinessWait();
    const whenLive = (fn) => (...args) => {
      if (live(own)) fn(...args);
    };
    const interruptWith = whenLive((error) => interrupt(messageOf(error)));
    const options = {
      isCurrent: () => live(own) && !retired && isCurrent(original),
      buildUrl: (handle) => listenAddress(own, handle),
      onSocket: whenLive((socket) => {
        if (socket === own.socket) return;
        own.socket = socket;
        proof = null;
        providerReady = false;
      }),
      onReady: whenLive(() => {
        providerReady = true;
        openGates();
      }),
      onState: whenLive((state) => {
        if (state === "reconnecting") {
          checkpoints = [];
          proof = null;
          providerReady = false;
          if (readiness && readiness.completed) newReadinessWait();
        }
        publish();
      }),
      onAudioGap: whenLive(() => reportGap("existing_transport_buffer_gap")),
      onMessage: (event) => Promise.resolve().then(() => serverMessage(own, event)),
      onMessageError: interruptWith,
      onError: interruptWith,
      onFatal: interruptWith,
    };
    try {
      connection = new given.Session(options);
    } catch (error) {
      link = null;
      throw error;
    }
    mixer = new NativeMeetingPCM({
      sessionId: binding.sessionId,
      liveTransport: connection,
      onGap: (gap) => reportGap(gap.reason),
    });
    let started;
    try {
      started = connection.start();
    } catch (error) {
      started = Promise.reject(error);
    }
    Promise.resolve(started).catch((error) => {
      if (!live(own)) return;
      failReadiness(error);
      interrupt(messageOf(error));
    });
    if (heartbeatTimer !== null) clearEvery(heartbeatTimer);
    heartbeatTimer = setEvery(heartbeatTick, HEARTBEAT_MS);
  }

  // Both gates open: the server's proof for this recording and the provider.
  async function connect() {
    if (!binding || retired) throw failure("Original native recording allocation required");
    if (!connection) openConnection();
    await readiness.promise;
    if (!proof || !providerReady) throw failure("Both authenticated meeting and provider readiness are required");
  }

  function serverMessage(own, event) {
    if (!live(own) || retired) return;
    const data = isObject(event) ? event.data : undefined;
    if (typeof data !== "string") return;
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isObject(message)) return;
    const bound = own.binding;
    switch (message.type) {
      case "meeting_capture_ready":
        if (message.session_id !== bound.sessionId || message.actor_id !== bound.scope.actorId ||
            !sameResource(message.resource, bound.scope) ||
            organizationText(message.organization_id) !== bound.scope.organizationId ||
            message.scope_sha256 !== bound.scopeSha256) {
          throw failure("Original server recording scope changed");
        }
        proof = deepFreeze(jsonCopy(message));
        lastServerBeat = now();
        openGates();
        return;
      case "setup_complete":
        providerReady = true;
        openGates();
        return;
      case "resumption":
        queueCheckpoint(message.meeting_checkpoint);
        return;
      case "meeting_capture_heartbeat":
        if (message.session_id !== bound.sessionId) throw failure("Heartbeat belongs to another recording");
        lastServerBeat = now();
        return;
      case "meeting_capture_error":
        if (message.session_id !== bound.sessionId) return;
        result = jsonCopy(message);
        interrupt(textOrNull(message.message) ?? "Meeting capture interrupted");
        return;
      case "meeting_capture_complete":
        if (message.session_id !== bound.sessionId || message.source_is_consent !== false ||
            typeof message.transcript_sha256 !== "string" || !SHA256.test(message.transcript_sha256) ||
            !Array.isArray(message.outcomes)) {
          throw failure("Original recording completion could not be verified");
        }
        result = jsonCopy(message);
        postProcess = message.partial ? "partial" : "pending_reviews";
        if (finishTimer !== null) clearTimer(finishTimer);
        finishTimer = null;
        stopConnection();
        if (typeof given.onResult === "function") {
          try {
            given.onResult(jsonCopy(result));
          } catch {
            // the page's own listener
          }
        }
        publish();
        return;
      default:
    }
  }

  function queueCheckpoint(checkpoint) {
    if (checkpoint === undefined || checkpoint === null) return;
    const { segment_id: segmentId, checkpoint_sha256: sha256, sequence } = isObject(checkpoint) ? checkpoint : {};
    if (typeof segmentId !== "string" || !UUID.test(segmentId) || typeof sha256 !== "string" || !SHA256.test(sha256) ||
        !Number.isSafeInteger(sequence) || sequence < 1) {
      throw failure("Invalid original meeting checkpoint");
    }
    if (checkpoints.length >= CHECKPOINT_LIMIT) throw failure("Meeting checkpoint acknowledgement queue limit");
    checkpoints.push({
      socket: connection ? connection.socket : null,
      checkpoint: { segment_id: segmentId, checkpoint_sha256: sha256, sequence },
    });
    flushCheckpoints();
  }

  function heartbeatTick() {
    if (retired) return;
    if (!isCurrent(original) || !aiAllowed(original)) {
      interrupt("Original account or AI preference changed");
      return;
    }
    if (connection && connection.ready === true && proof) {
      send({ type: "meeting_capture_heartbeat", session_id: binding.sessionId });
      if (now() - lastServerBeat > SERVER_SILENCE_MS) {
        interrupt("Original server heartbeat expired");
        return;
      }
    }
    if (nativeHeartbeatRunning) return;
    const record = controller.snapshot();
    if (!nativeStarted && record && record.state === "starting") {
      const bound = binding;
      runNativeHeartbeat(() => native.heartbeat({ ...bound }));
    } else if (nativeStarted) {
      runNativeHeartbeat(ownerHeartbeat);
    }
  }

  function runNativeHeartbeat(beat) {
    nativeHeartbeatRunning = true;
    const mine = epoch;
    Promise.resolve()
      .then(beat)
      .then(
        () => {},
        (error) => {
          if (epoch === mine) interrupt(messageOf(error));
        },
      )
      .finally(() => {
        nativeHeartbeatRunning = false;
      });
  }

  // ---- native events ----

  function subscribeNative(bound, mine) {
    const fresh = (packet) => epoch === mine && !retired && isObject(packet) && packet.sessionId === bound.sessionId;
    const removeAudio = native.subscribeAudio((packet) => {
      if (!fresh(packet) || audioClosed) return;
      if (!mixer) {
        interrupt("Original authenticated audio transport is unavailable");
        return;
      }
      try {
        mixer.packet(packet);
      } catch (error) {
        interrupt(messageOf(error));
      }
    });
    const removeState = native.subscribeState((packet) => {
      if (!fresh(packet)) return;
      const unasked = packet.state === "stopped" && isActive() && !stopping;
      if (INTERRUPTING_EVENTS.has(packet.type) || packet.state === "interrupted" || packet.state === "failed" ||
          unasked) {
        interrupt(textOrNull(packet.reason) ?? textOrNull(packet.message) ?? "Native recording interrupted");
      }
    });
    for (const remove of [removeAudio, removeState]) {
      if (typeof remove === "function") nativeRemovers.push(remove);
    }
    if (typeof removeAudio !== "function" || typeof removeState !== "function") {
      throw failure("Native audio subscriptions must be removable");
    }
  }

  function removeNativeSubscriptions() {
    for (const remove of nativeRemovers) {
      try {
        remove();
      } catch {
        // already gone
      }
    }
    nativeRemovers = [];
  }

  // ---- recording lifecycle ----

  async function start(command) {
    const wanted = isObject(command) ? command : {};
    if (disposed || isActive() || postProcess === "finalizing") {
      throw failure("A recording or its finalization is already active");
    }
    const owner = given.owner();
    if (wanted.version !== 1 || wanted.explicitUserGesture !== true || !isSetupCurrent(setup, owner) ||
        canonical(wanted.scope) !== canonical(setup.scope)) {
      throw failure("Press Start for the exact reviewed setup");
    }
    starting = true;
    let mine = null;
    try {
      original = owner;
      await accountCheck(owner);
      await given.assertPersonalAI(owner);
      await freshCapabilityCheck(true);
      if (!usable()) throw failure("Recording capability is unavailable");

      if (binding) controller.retire(binding.sessionId, "Previous recording retired");
      stopTimers();
      stopConnection();
      readiness = null;
      removeNativeSubscriptions();
      retired = false;
      forcedState = null;
      postProcess = null;
      result = null;
      audioClosed = false;
      nativeStarted = false;
      epoch += 1;
      mine = epoch;

      const { scope, scopeSha256 } = setup;
      const allocated = await native.allocateSession({ scope, scopeSha256, explicitUserGesture: true });
      const sessionId = isObject(allocated) ? allocated.sessionId : undefined;
      const issued = typeof sessionId === "string" && UUID.test(sessionId);
      if (epoch !== mine) {
        if (issued) {
          const abandoned = { sessionId, scope, scopeSha256 };
          Promise.resolve()
            .then(() => native.stop(abandoned))
            .catch(() => {})
            .then(() => native.retireSession(abandoned))
            .catch(() => {});
        }
        throw failure("Recording start was interrupted");
      }
      if (!issued) throw failure("Root did not issue a native recording UUID");
      binding = Object.freeze({ sessionId, scope, scopeSha256 });
      publish();
      subscribeNative(binding, mine);

      await controller.control(wanted);
      if (epoch !== mine) throw failure("Recording start was interrupted");
      starting = false;
      return publish();
    } catch (error) {
      starting = false;
      // After an interrupt every later failure of this start is the interrupt.
      const reported = mine !== null && epoch !== mine ? failure("Recording start was interrupted") : error;
      interrupt(messageOf(reported));
      throw reported;
    }
  }

  async function throughController(command) {
    try {
      await controller.control(command);
    } catch (error) {
      interrupt(messageOf(error));
      throw error;
    }
    return publish();
  }

  async function pause(command) {
    if (!binding || !isObject(command) || command.sessionId !== binding.sessionId) {
      throw failure("Original recording required");
    }
    return throughController(command);
  }

  async function resume(command) {
    if (!isObject(command) || command.explicitUserGesture !== true) throw failure("Press Resume recording");
    return throughController(command);
  }

  async function ownerHeartbeat() {
    if (!binding || retired) return snapshot();
    return throughController({ version: 1, type: "heartbeat", sessionId: binding.sessionId, scope: binding.scope });
  }

  async function stop(command) {
    const bound = binding;
    if (!sameBinding(command, bound) ||
        (command.scopeSha256 !== undefined && command.scopeSha256 !== bound.scopeSha256)) {
      throw failure("Original recording required");
    }
    if (retired) return stopUnconfirmed ? stopRetired(bound) : snapshot();
    if (starting) return interrupt("Recording stopped during initialization");
    if (!isCurrent(original) || !aiAllowed(original)) {
      return interrupt("Original AI/account changed; archive captured words only");
    }
    if (postProcess === "finalizing" || result !== null) return snapshot();

    const mine = epoch;
    stopping = true;
    try {
      await controller.control({ version: 1, type: "stop", sessionId: bound.sessionId, scope: bound.scope });
      if (epoch === mine && mixer) {
        audioClosed = true;
        mixer.close();
      }
    } catch (error) {
      stopping = false;
      interrupt(messageOf(error));
      throw error;
    }
    stopping = false;
    if (epoch !== mine) return snapshot();
    if (heartbeatTimer !== null) clearEvery(heartbeatTimer);
    heartbeatTimer = null;
    await native.retireSession({ ...bound });
    if (epoch !== mine) return snapshot();

    if (!send({ type: "session_end", session_id: bound.sessionId })) {
      postProcess = "unknown";
      forcedState = "stopped";
      stopConnection();
      return publish();
    }
    postProcess = "finalizing";
    finishTimer = setTimer(() => {
      finishTimer = null;
      if (epoch !== mine || postProcess !== "finalizing") return;
      postProcess = "unknown";
      stopConnection();
      publish();
    }, FINISH_MS);
    return publish();
  }

  // Stops and retires the native recording of an interrupted binding; one
  // attempt at a time. Either call succeeding confirms the stop.
  function stopRetired(expected) {
    if (stopAttempt) return stopAttempt;
    if (binding !== expected) return Promise.reject(failure("Original recording required"));
    stopUnconfirmed = true;
    publish();
    const attempt = (async () => {
      let confirmed = false;
      try {
        await native.stop({ ...expected });
        confirmed = true;
      } catch {
        // the retire below may still confirm it
      }
      try {
        await native.retireSession({ ...expected });
        confirmed = true;
      } catch {
        // confirmed only by the stop, if at all
      }
      if (binding !== expected) throw failure("Original recording binding changed");
      stopUnconfirmed = !confirmed;
      nativeStarted = false;
      if (result !== null) result = { ...result, stop_confirmed: confirmed };
      return publish();
    })();
    stopAttempt = attempt;
    attempt.then(
      () => {},
      () => {},
    ).finally(() => {
      if (stopAttempt === attempt) stopAttempt = null;
    });
    return attempt;
  }

  function interrupt(reason = "Recording interrupted") {
    if (retired) return snapshot();
    const text = String(reason);
    retired = true;
    checkpoints = [];
    forcedState = "interrupted";
    starting = false;
    postProcess = "partial";
    epoch += 1;
    failReadiness(failure(text));
    stopTimers();
    const bound = binding;
    if (bound) {
      // Told now: the connection stops below, long before the native stop
      // is confirmed.
      sendOn(connection ? connection.socket : null, { type: "meeting_capture_abort", session_id: bound.sessionId });
      const record = controller.snapshot();
      if (!nativeStarted && record && record.state === "stopped") stopUnconfirmed = false;
      else stopRetired(bound).catch(() => {});
      controller.retire(bound.sessionId, text);
    }
    nativeStarted = false;
    stopConnection();
    if (result === null) {
      result = {
        type: "meeting_capture_error",
        session_id: bound ? bound.sessionId : null,
        partial: true,
        stop_confirmed: !stopUnconfirmed,
        message: cut(text, REASON_LIMIT),
      };
    }
    return publish();
  }

  async function recover() {
    const bound = binding;
    if (!bound) throw failure("Original recording required");
    const answer = await metadata(original, { action: "status", session_id: bound.sessionId });
    if (!isObject(answer) || answer.sessionId !== bound.sessionId) throw failure("Original recording recovery changed");
    result = jsonCopy(answer);
    postProcess = RECOVERED_STATES.has(answer.status) ? answer.status : "unknown";
    return publish();
  }

  // Stop and interrupt act at once; the other controls wait their turn.
  function control(command) {
    const type = isObject(command) ? command.type : undefined;
    if (type === "stop") return stop(command);
    if (type === "interrupt") return Promise.resolve(interrupt("Interrupted"));
    let copy;
    try {
      copy = structuredClone(command);
    } catch (error) {
      return Promise.reject(error);
    }
    const run = () => {
      switch (isObject(copy) ? copy.type : undefined) {
        case "start":
          return start(copy);
        case "pause":
          return pause(copy);
        case "resume":
          return resume(copy);
        case "heartbeat":
          return ownerHeartbeat();
        default:
          throw failure("Unsupported recording control");
      }
    };
    const outcome = queue.then(run, run);
    queue = outcome.catch(() => {});
    return outcome;
  }

  function subscribe(listener) {
    listeners.add(listener);
    listener(snapshot());
    return () => {
      listeners.delete(listener);
    };
  }

  const removeController = controller.subscribe(() => publish());
  const removeAuthority = given.subscribeAuthorityChange(() => {
    if (binding && (!isCurrent(original) || !aiAllowed(original))) {
      interrupt("Original account or AI preference changed");
    }
  });

  function dispose() {
    if (disposed) return;
    interrupt("Recording owner closed");
    disposed = true;
    stopTimers();
    stopConnection();
    removeNativeSubscriptions();
    for (const remove of [removeAuthority, removeController]) {
      try {
        if (typeof remove === "function") remove();
      } catch {
        // already gone
      }
    }
    listeners.clear();
  }

  return Object.freeze({
    version: 1,
    capabilities,
    snapshot,
    isActive,
    subscribe,
    openSetup,
    reviewedSetup: (owner) => (isSetupCurrent(setup, owner) ? setup : null),
    isSetupCurrent,
    control,
    start,
    pause,
    resume,
    stop,
    interrupt,
    recover,
    dispose,
  });
}

let installed = false;

export function installMeetingCaptureOwner(ports) {
  if (installed) throw failure("A meeting capture owner is already installed");
  const owner = createMeetingCaptureOwner(ports);
  installed = true;
  window.QxMeetingCaptureOwner = owner;
  if (typeof window.addEventListener === "function") {
    window.addEventListener("pagehide", () => owner.dispose(), { once: true });
  }
  return owner;
}

if (window.QxMeetingCaptureOwnerFactory === undefined || window.QxMeetingCaptureOwnerFactory === null) {
  window.QxMeetingCaptureOwnerFactory = Object.freeze({
    version: 1,
    create: createMeetingCaptureOwner,
    install: installMeetingCaptureOwner,
  });
}
