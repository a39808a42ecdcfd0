// The assistant's desktop session: the one presentation and command owner of
// the desktop controls in the main page. It holds no authority of its own and
// reaches the voice module, the capture owner and the approval count only
// through the ports it is given.

export const TARN_DESKTOP_COMMAND_IDS = Object.freeze([
  "tarn.show",
  "tarn.chat.open",
  "tarn.voice.open",
  "tarn.voice.show",
  "tarn.voice.mute",
  "tarn.voice.pause",
  "tarn.voice.resume",
  "tarn.voice.end",
  "tarn.recording.setup",
  "tarn.recording.start",
  "tarn.recording.pause",
  "tarn.recording.resume",
  "tarn.recording.stop",
  "tarn.recording.dismiss",
  "tarn.approvals.open",
]);

export class TarnDesktopSession {
  static #VOICE_PHASES = new Set(["connecting", "idle", "listening", "processing", "speaking", "paused"]);
  static #MEETING_STATES = new Set(["starting", "recording", "paused", "stopped", "interrupted", "failed"]);
  static #ACTIVE_STATES = new Set(["starting", "recording", "paused"]);
  static #UUID = /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/;
  static #COMMAND_ID = /^[A-Za-z0-9:_-]{1,100}$/;
  static #COMMAND_KEYS = new Set([
    "version", "id", "at", "command", "explicitUserGesture", "sessionId", "controllerEpoch",
  ]);
  // Ending the exact call or recording must stay possible while other
  // commands wait for the page or the system.
  static #STOP_COMMANDS = new Set(["tarn.recording.stop", "tarn.voice.end"]);
  static #MAX_AGE_MS = 5000;
  static #MAX_AHEAD_MS = 1000;
  static #SEEN_LIMIT = 64;
  static #STOPPED_REASON = "Recording stopped. Reopen Quillmar to check this recording.";
  static #MISSING_PORT = "Tarn is still loading. Try again.";

  #ports;
  #sequence = 0;
  #listeners = new Set();
  #unsubscribers = [];
  #disposed = false;
  #dismissed = null;
  #queue = Promise.resolve();
  #seen = new Map();

  constructor(ports) {
    const given = TarnDesktopSession.#isObject(ports) ? ports : {};
    if (typeof given.owner !== "function" || typeof given.verifyOwner !== "function" ||
        typeof given.isCurrent !== "function") {
      throw new Error("Original desktop owner ports required");
    }
    this.#ports = given;
    for (const source of [given.voice, given.meeting]) {
      if (!TarnDesktopSession.#isObject(source) || typeof source.subscribe !== "function") continue;
      try {
        const unsubscribe = source.subscribe(() => this.refresh());
        if (typeof unsubscribe === "function") this.#unsubscribers.push(unsubscribe);
      } catch {
        // A source that cannot be watched still shows on the next refresh.
      }
    }
  }

  // ---- state side ----

  capabilities() {
    const S = TarnDesktopSession;
    const native = S.#objectOr(this.#read(this.#ports, "nativeCapabilities"));
    const server = S.#objectOr(this.#read(this.#ports, "meetingCapabilities"));
    const allowedAnswer = this.#read(this.#ports, "personalAIAllowed");
    const allowed = typeof allowedAnswer === "boolean" ? allowedAnswer : null;
    const shortcuts = S.#objectOr(native.shortcuts);
    const shortcut = (raw) => {
      const value = S.#objectOr(raw);
      return { binding: S.#cut(value.binding, 60), registered: value.registered === true };
    };
    const voice = S.#objectOr(this.#ports.voice);
    const approvals = S.#objectOr(this.#ports.approvals);
    const nativeCapture = native.meetingCapture === true;
    return S.#deepFreeze({
      version: 1,
      installed: native.version === 1,
      persistentOverlay: native.version === 1 && native.persistentOverlay === true,
      platform: native.platform === "macos" || native.platform === "windows" ? native.platform : "unknown",
      shortcuts: { show: shortcut(shortcuts.show), call: shortcut(shortcuts.call) },
      personalAIAllowed: allowed,
      voiceControlsAvailable: this.#read(voice, "desktopVersion") === 1,
      approvalCountVersion: typeof approvals.snapshot === "function" ? 1 : 0,
      meetingSetupAvailable: allowed === true && nativeCapture && typeof this.#ports.openRecordingSetup === "function",
      meetingRecording: allowed === true && nativeCapture && server.meetingSourcesVersion === 1 &&
        server.verifiedReviewVersion === 1 && server.nativeMeetingResumeVersion === 1 &&
        server.retentionCleanupEnabled === true,
      commandIds: TARN_DESKTOP_COMMAND_IDS,
    });
  }

  snapshot() {
    const S = TarnDesktopSession;
    const owner = this.#currentOwner();
    if (!owner) {
      return S.#deepFreeze({
        version: 1, sequence: this.#sequence, mode: "unavailable", reason: "Open Quillmar and sign in.",
        call: null, meeting: null,
      });
    }
    const voice = S.#objectOr(this.#ports.voice);
    const meetingPort = S.#objectOr(this.#ports.meeting);
    const call = S.#projectCall(this.#read(voice, "snapshot"), owner);
    const recording = S.#projectMeeting(this.#read(meetingPort, "snapshot"), owner);
    const ownerInactive = this.#read(meetingPort, "isActive") === false;
    let meeting = null;
    if (recording && !(ownerInactive && (recording.state === "stopped" || recording.sessionId === this.#dismissed))) {
      meeting = {
        ...recording,
        canDismiss: ownerInactive && (recording.state === "failed" || recording.state === "interrupted"),
      };
    }
    if (!call && this.#read(voice, "isActive") === true) {
      return S.#deepFreeze({
        version: 1, sequence: this.#sequence, mode: "unavailable",
        reason: "Open the existing Tarn call in Quillmar to check its account.",
        call: null, meeting, capabilities: this.capabilities(),
      });
    }
    let mode = "ready";
    if (call) mode = meeting && S.#ACTIVE_STATES.has(meeting.state) ? "conflict" : "tarn_call";
    else if (meeting && meeting.state !== "stopped") mode = "meeting_recording";
    const name = this.#read(this.#ports, "assistantName");
    return S.#deepFreeze({
      version: 1,
      sequence: this.#sequence,
      mode,
      assistantName: S.#cut(typeof name === "string" && name !== "" ? name : "Tarn", 40),
      call,
      meeting,
      approvals: this.#projectApprovals(owner),
      capabilities: this.capabilities(),
    });
  }

  subscribe(listener) {
    if (typeof listener !== "function") throw new TypeError("Snapshot listener required");
    this.#listeners.add(listener);
    listener(this.snapshot());
    return () => {
      this.#listeners.delete(listener);
    };
  }

  refresh() {
    if (this.#disposed) return undefined;
    this.#sequence += 1;
    const snapshot = this.snapshot();
    for (const listener of [...this.#listeners]) {
      try {
        listener(snapshot);
      } catch {
        // One broken listener must not hide the snapshot from the others.
      }
    }
    return snapshot;
  }

  dispose() {
    if (this.#disposed) return;
    this.#disposed = true;
    for (const unsubscribe of this.#unsubscribers.splice(0)) {
      try {
        unsubscribe();
      } catch {
        // The source is going away with the page anyway.
      }
    }
    this.#listeners.clear();
    this.#seen.clear();
  }

  isMeetingRecordingActive() {
    const meetingPort = TarnDesktopSession.#objectOr(this.#ports.meeting);
    if (this.#read(meetingPort, "isActive") === true) return true;
    const raw = this.#read(meetingPort, "snapshot");
    return TarnDesktopSession.#isObject(raw) && TarnDesktopSession.#ACTIVE_STATES.has(raw.state);
  }

  // ---- command side ----

  command(input) {
    const S = TarnDesktopSession;
    let copy;
    try {
      copy = structuredClone(input);
    } catch {
      return Promise.reject(new Error("Invalid desktop command"));
    }
    const now = this.#now();
    if (!S.#validCommand(copy, now)) return Promise.reject(new Error("Press the Tarn shortcut or control again."));
    for (const [id, entry] of this.#seen) {
      if (entry.settled && now - entry.at > S.#MAX_AGE_MS) this.#seen.delete(id);
    }
    const kept = this.#seen.get(copy.id);
    if (kept) return kept.run;
    if (this.#seen.size >= S.#SEEN_LIMIT) {
      return Promise.reject(new Error("Tarn is busy. Wait for the current control to finish."));
    }
    const owner = this.#read(this.#ports, "owner") ?? null;
    let run;
    if (S.#STOP_COMMANDS.has(copy.command)) {
      run = this.#run(owner, copy);
    } else {
      run = this.#queue.then(() => this.#run(owner, copy));
      this.#queue = run.catch(() => {});
    }
    const entry = { run, at: copy.at, settled: false };
    this.#seen.set(copy.id, entry);
    const settle = () => {
      entry.settled = true;
    };
    run.then(settle, settle);
    return run;
  }

  async #run(owner, command) {
    await this.#guard(owner, command);
    await this.#perform(owner, command);
    await this.#guard(owner, null);
    return this.refresh();
  }

  async #guard(owner, command) {
    const S = TarnDesktopSession;
    if (this.#disposed || !owner || !this.#isCurrent(owner)) throw S.#error("OWNER_CHANGED", "Account changed. Reopen Tarn.");
    await this.#ports.verifyOwner(owner);
    if (this.#disposed || !this.#isCurrent(owner)) throw S.#error("OWNER_CHANGED", "Account changed. Reopen Tarn.");
    if (command) {
      const age = this.#now() - command.at;
      if (age > S.#MAX_AGE_MS || age < -S.#MAX_AHEAD_MS) {
        throw S.#error("INTENT_EXPIRED", "Press the Tarn shortcut or control again.");
      }
    }
  }

  async #perform(owner, command) {
    const ports = this.#ports;
    switch (command.command) {
      case "tarn.show":
        if (typeof ports.show === "function") await ports.show();
        return;
      case "tarn.chat.open":
        if (this.#read(ports, "personalAIAllowed") === false) await this.#need("openSearchFallback")(owner);
        else await this.#need("openChat")(owner);
        return;
      case "tarn.approvals.open":
        await this.#need("openApprovals")(owner);
        return;
      case "tarn.voice.open":
        return this.#openVoice(owner);
      case "tarn.voice.show":
      case "tarn.voice.mute":
      case "tarn.voice.pause":
      case "tarn.voice.resume":
      case "tarn.voice.end":
        return this.#voiceControl(owner, command);
      case "tarn.recording.setup":
        if (this.#audioBusy()) {
          throw TarnDesktopSession.#error("AUDIO_OWNER_BUSY", "End the Tarn call before setting up a meeting recording.");
        }
        await this.#need("openRecordingSetup")(owner);
        return;
      case "tarn.recording.start":
        return this.#startRecording(owner, command);
      case "tarn.recording.dismiss":
        return this.#dismissRecording(owner, command);
      default:
        return this.#controlRecording(owner, command);
    }
  }

  async #openVoice(owner) {
    if (this.#read(this.#ports, "personalAIAllowed") === false) {
      await this.#need("openFilesFallback")(owner);
      return;
    }
    const page = typeof window === "undefined" ? null : window;
    if (page && typeof page.qxAiVoiceBlocked === "function") {
      try {
        page.qxAiVoiceBlocked();
      } catch {
        // Only its notice matters here; the answer is the same either way.
      }
    }
    throw TarnDesktopSession.#error("VOICE_COMING_SOON", "Voice is coming soon. It isn\u2019t available yet.");
  }

  async #voiceControl(owner, command) {
    const type = command.command.slice("tarn.voice.".length);
    const voice = TarnDesktopSession.#objectOr(this.#ports.voice);
    const call = this.#checkCall(owner, command);
    // Turning the microphone back on, like resuming, adds audio: it needs the
    // preference check first.
    if (type === "resume" || (type === "mute" && call.muted)) {
      await this.#need("assertPersonalAI")(owner);
      await this.#guard(owner, command);
      this.#checkCall(owner, command);
    }
    const control = voice[type];
    if (typeof control !== "function") throw new Error(TarnDesktopSession.#MISSING_PORT);
    await control.call(voice, owner, { sessionId: call.sessionId, controllerEpoch: call.controllerEpoch });
  }

  async #startRecording(owner, command) {
    const S = TarnDesktopSession;
    if (this.capabilities().meetingRecording !== true) {
      throw S.#error("RECORDING_UNAVAILABLE", "Meeting recording is not available in this desktop build and workspace yet.");
    }
    if (this.#audioBusy()) throw S.#error("AUDIO_OWNER_BUSY", "End the Tarn call before starting a meeting recording.");
    const setup = await this.#need("recordingSetup")(owner);
    let keptScope;
    let keptText = null;
    try {
      keptScope = structuredClone(S.#isObject(setup) ? setup.scope : undefined);
      keptText = JSON.stringify(keptScope);
    } catch {
      keptText = null;
    }
    await this.#guard(owner, command);
    const isSetupCurrent = this.#need("isRecordingSetupCurrent");
    if (!S.#isObject(setup) || keptText === null || isSetupCurrent(setup, owner) !== true) {
      throw S.#error("SETUP_CHANGED", "Choose the meeting and project again before recording.");
    }
    await this.#need("assertPersonalAI")(owner);
    await this.#guard(owner, command);
    let scopeText = null;
    try {
      scopeText = JSON.stringify(setup.scope);
    } catch {
      scopeText = null;
    }
    if (isSetupCurrent(setup, owner) !== true || scopeText !== keptText) {
      throw S.#error("SETUP_CHANGED", "The selected recording project changed. Choose it again.");
    }
    const meeting = this.#meetingControl();
    await meeting.control.call(
      meeting.port,
      { version: 1, type: "start", scope: keptScope, explicitUserGesture: true },
      { nativeIntentId: command.id },
    );
  }

  async #dismissRecording(owner, command) {
    const raw = this.#checkRecording(owner, command);
    const meetingPort = TarnDesktopSession.#objectOr(this.#ports.meeting);
    const stopped = raw.state === "failed" || raw.state === "interrupted" || raw.state === "stopped";
    if (this.#read(meetingPort, "isActive") !== false || !stopped) {
      throw TarnDesktopSession.#error("STOP_UNCONFIRMED", "Stop the original recording before closing its status.");
    }
    this.#dismissed = raw.sessionId;
  }

  async #controlRecording(owner, command) {
    const S = TarnDesktopSession;
    const type = command.command.slice("tarn.recording.".length);
    const raw = this.#checkRecording(owner, command);
    const sessionId = raw.sessionId;
    const scope = S.#copyOrNull(raw.scope);
    if (type === "resume") {
      if (this.#audioBusy()) throw S.#error("AUDIO_OWNER_BUSY", "End the Tarn call before resuming the meeting recording.");
      if (this.capabilities().meetingRecording !== true) {
        throw S.#error("RECORDING_UNAVAILABLE", "Recording capability changed. Reopen the meeting setup.");
      }
      await this.#need("assertPersonalAI")(owner);
      await this.#guard(owner, command);
      this.#checkRecording(owner, command);
    }
    const meeting = this.#meetingControl();
    const request = { version: 1, type, sessionId, scope };
    if (type === "resume") {
      request.explicitUserGesture = true;
      await meeting.control.call(meeting.port, request, { nativeIntentId: command.id });
    } else {
      await meeting.control.call(meeting.port, request);
    }
  }

  #checkCall(owner, command) {
    const voice = TarnDesktopSession.#objectOr(this.#ports.voice);
    const call = TarnDesktopSession.#projectCall(this.#read(voice, "snapshot"), owner);
    const wanted = command.sessionId === undefined ? null : command.sessionId;
    if (!call || call.sessionId !== wanted || call.controllerEpoch !== command.controllerEpoch) {
      throw TarnDesktopSession.#error("SESSION_CHANGED", "The original Tarn call changed. Reopen its controls.");
    }
    return call;
  }

  #checkRecording(owner, command) {
    const meetingPort = TarnDesktopSession.#objectOr(this.#ports.meeting);
    const raw = this.#read(meetingPort, "snapshot");
    const recording = TarnDesktopSession.#projectMeeting(raw, owner);
    if (!recording || recording.sessionId !== command.sessionId) {
      throw TarnDesktopSession.#error("SESSION_CHANGED", "The original recording changed. Reopen its controls.");
    }
    return raw;
  }

  #audioBusy() {
    if (this.snapshot().call) return true;
    const voice = TarnDesktopSession.#objectOr(this.#ports.voice);
    return this.#read(voice, "isActive") === true;
  }

  #meetingControl() {
    const port = TarnDesktopSession.#objectOr(this.#ports.meeting);
    if (typeof port.control !== "function") throw new Error(TarnDesktopSession.#MISSING_PORT);
    return { port, control: port.control };
  }

  // A port a command cannot do without; its absence fails that command only.
  #need(name) {
    const ports = this.#ports;
    if (typeof ports[name] !== "function") throw new Error(TarnDesktopSession.#MISSING_PORT);
    return (...args) => ports[name](...args);
  }

  // ---- helpers ----

  #now() {
    const now = this.#read(this.#ports, "now");
    return typeof now === "number" && Number.isFinite(now) ? now : Date.now();
  }

  #currentOwner() {
    if (this.#disposed) return null;
    const owner = this.#read(this.#ports, "owner");
    return owner && this.#isCurrent(owner) ? owner : null;
  }

  #isCurrent(owner) {
    return this.#read(this.#ports, "isCurrent", owner) === true;
  }

  #projectApprovals(owner) {
    const S = TarnDesktopSession;
    const approvals = S.#objectOr(this.#ports.approvals);
    const raw = this.#read(approvals, "snapshot", owner);
    if (!S.#isObject(raw) || raw.version !== 1 || raw.actorId !== owner.actorId) return null;
    if (raw.status === "ready" && Number.isSafeInteger(raw.count) && raw.count >= 0 && raw.count <= 100) {
      return { version: 1, actorId: owner.actorId, status: "ready", count: raw.count };
    }
    return { version: 1, actorId: owner.actorId, status: "unavailable", count: null };
  }

  // Reads a port (a function is called as a method of its holder, any other
  // value is taken as it is) and reads a failure as absent: the state side
  // never throws on what the page gives it.
  #read(holder, name, ...args) {
    try {
      const port = holder[name];
      return typeof port === "function" ? holder[name](...args) : port;
    } catch {
      return undefined;
    }
  }

  static #projectCall(raw, owner) {
    const S = TarnDesktopSession;
    if (!S.#isObject(raw) || raw.active !== true || raw.actorId !== owner.actorId) return null;
    if (!Number.isSafeInteger(raw.controllerEpoch) || raw.controllerEpoch < 0) return null;
    if (raw.sessionId !== null && !S.#isUuid(raw.sessionId)) return null;
    const level = typeof raw.level === "number" && Number.isFinite(raw.level) ? Math.min(1, Math.max(0, raw.level)) : 0;
    return {
      mode: "tarn_call",
      sessionId: raw.sessionId,
      controllerEpoch: raw.controllerEpoch,
      actorId: owner.actorId,
      connected: raw.connected === true,
      paused: raw.paused === true,
      muted: raw.muted === true,
      phase: S.#VOICE_PHASES.has(raw.phase) ? raw.phase : "connecting",
      startedAt: Number.isSafeInteger(raw.startedAt) && raw.startedAt > 0 ? raw.startedAt : null,
      level,
    };
  }

  static #projectMeeting(raw, owner) {
    const S = TarnDesktopSession;
    if (!S.#isObject(raw) || raw.version !== 1 || raw.mode !== "meeting_recording") return null;
    if (!S.#isUuid(raw.sessionId) || !S.#isObject(raw.scope) || raw.scope.actorId !== owner.actorId) return null;
    if (!S.#MEETING_STATES.has(raw.state)) return null;
    const source = S.#objectOr(raw.source);
    const identified = source.identificationConfidence === "native_selection" &&
      typeof source.targetAppId === "string" && source.targetAppId !== "";
    const duration = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : 0);
    return {
      mode: "meeting_recording",
      sessionId: raw.sessionId,
      actorId: owner.actorId,
      state: raw.state,
      elapsedMs: duration(raw.elapsedMs),
      recordedMs: duration(raw.recordedMs),
      source: identified
        ? {
            kind: "system_and_microphone",
            targetAppId: S.#cut(source.targetAppId, 200),
            label: S.#cut(source.label, 160),
            identificationConfidence: "native_selection",
          }
        : {
            kind: "system_and_microphone",
            targetAppId: null,
            label: "Computer audio + microphone",
            identificationConfidence: "unknown",
          },
      reason: raw.state === "failed" || raw.state === "interrupted" ? S.#STOPPED_REASON : "",
    };
  }

  static #validCommand(value, now) {
    const S = TarnDesktopSession;
    if (!S.#isObject(value)) return false;
    for (const key of Object.keys(value)) if (!S.#COMMAND_KEYS.has(key)) return false;
    if (value.version !== 1 || value.explicitUserGesture !== true) return false;
    if (typeof value.id !== "string" || !S.#COMMAND_ID.test(value.id)) return false;
    if (!Number.isSafeInteger(value.at)) return false;
    const age = now - value.at;
    if (age > S.#MAX_AGE_MS || age < -S.#MAX_AHEAD_MS) return false;
    return TARN_DESKTOP_COMMAND_IDS.includes(value.command);
  }

  static #error(code, message) {
    const error = new Error(message);
    error.code = code;
    return error;
  }

  static #isObject(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }

  static #objectOr(value) {
    return TarnDesktopSession.#isObject(value) ? value : {};
  }

  static #isUuid(value) {
    return typeof value === "string" && TarnDesktopSession.#UUID.test(value);
  }

  static #cut(value, length) {
    return typeof value === "string" ? value.slice(0, length) : "";
  }

  static #copyOrNull(value) {
    try {
      return structuredClone(value === undefined ? null : value);
    } catch {
      return null;
    }
  }

  static #deepFreeze(value) {
    if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const key of Object.keys(value)) TarnDesktopSession.#deepFreeze(value[key]);
    }
    return value;
  }
}
