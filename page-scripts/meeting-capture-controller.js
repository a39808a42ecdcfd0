// The page's state machine for one meeting recording at a time. Controls run
// one after another; every control that adds capture re-checks the caller's
// authority first, while pause and stop only reduce capture and so need no
// check. The native recording host is reached only through the given ports.
export class MeetingCaptureController {
  static #FINAL = new Set(["stopped", "interrupted", "failed"]);
  static #SCOPE_KEYS = ["actorId", "organizationId", "projectId", "resourceId"];
  static #REASON_LIMIT = 300;
  static #TEXT_LIMIT = 200;

  #ports;
  #record = null;
  #listeners = new Set();
  #queue = Promise.resolve();

  constructor(ports) {
    this.#ports = ports;
  }

  subscribe(listener) {
    this.#listeners.add(listener);
    listener(this.snapshot());
    return () => {
      this.#listeners.delete(listener);
    };
  }

  snapshot() {
    return this.#record ? MeetingCaptureController.#deepFreeze(structuredClone(this.#record)) : null;
  }

  retire(sessionId, reason = "Recording interrupted") {
    const record = this.#record;
    if (!record || record.sessionId !== sessionId) return null;
    record.state = "interrupted";
    record.reason = MeetingCaptureController.#cut(String(reason), MeetingCaptureController.#REASON_LIMIT);
    record.sequence += 1;
    return this.#publish();
  }

  control(command) {
    let copy;
    try {
      copy = structuredClone(command);
    } catch (error) {
      return Promise.reject(error);
    }
    const run = () => this.#run(copy);
    const result = this.#queue.then(run, run);
    // A failed control does not hold up the ones after it.
    this.#queue = result.catch(() => {});
    return result;
  }

  // ---- one control ----

  async #run(command) {
    const C = MeetingCaptureController;
    const given = C.#isObject(command) ? command : {};
    if (given.version !== 1) throw new Error("Unsupported capture protocol");
    if (given.type === "start") return this.#start(given);

    const scope = C.#acceptScope(given.scope);
    const record = this.#record;
    if (!record || given.sessionId !== record.sessionId || JSON.stringify(scope) !== JSON.stringify(record.scope)) {
      throw new Error("Original recording session required");
    }
    if (C.#FINAL.has(record.state)) return this.snapshot();
    const binding = { sessionId: record.sessionId, scope: record.scope };

    if (given.type === "stop" || given.type === "pause") {
      if (given.type === "pause" && record.state === "paused") return this.snapshot();
      try {
        await this.#ports.native[given.type](binding);
      } catch (error) {
        this.#change(record, "interrupted", C.#message(error));
        throw error;
      }
      return this.#change(record, given.type === "stop" ? "stopped" : "paused");
    }
    if (given.type !== "resume" && given.type !== "heartbeat") throw new Error("Unsupported capture control");
    if (given.type === "resume" && (given.explicitUserGesture !== true || record.state !== "paused")) {
      throw new Error("Press Resume recording");
    }

    try {
      await this.#guard(record.scope);
    } catch (error) {
      await this.#stopQuietly(binding);
      this.#change(record, "interrupted", "Original authority changed");
      throw error;
    }
    try {
      if (given.type === "resume") {
        await this.#ports.native.resume({ ...binding, explicitUserGesture: true });
        record.state = "recording";
      } else {
        this.#takeClock(record, await this.#ports.native.heartbeat(binding));
      }
    } catch (error) {
      await this.#stopQuietly(binding);
      this.#change(record, "interrupted", C.#message(error));
      throw error;
    }
    record.sequence += 1;
    return this.#publish();
  }

  async #start(command) {
    const C = MeetingCaptureController;
    if (this.#record && !C.#FINAL.has(this.#record.state)) throw new Error("A recording is already active");
    if (command.explicitUserGesture !== true) throw new Error("Press Start recording");
    const scope = C.#acceptScope(command.scope);
    await this.#guard(scope);

    const sessionId = await this.#ports.randomUUID();
    const record = MeetingCaptureController.startingRecord(sessionId, scope, this.#ports.now());
    this.#record = record;
    this.#publish();

    const binding = { sessionId, scope };
    try {
      const answer = await this.#ports.native.start({ ...binding, explicitUserGesture: true });
      const tracks = C.#isObject(answer) && Array.isArray(answer.tracks) ? [...answer.tracks].sort() : [];
      if (tracks.length !== 2 || tracks[0] !== "microphone" || tracks[1] !== "system") {
        throw new Error("Both computer and microphone audio are required");
      }
      await this.#guard(scope);
    } catch (error) {
      await this.#stopQuietly(binding);
      this.#change(record, "failed", C.#message(error));
      throw error;
    }
    return this.#change(record, "recording");
  }

  // ---- helpers ----

  async #guard(scope) {
    await this.#ports.authorize(scope);
    if (scope.organizationId !== null) await this.#ports.checkRecordingPolicy(scope);
    await this.#ports.checkPersonalAI(scope);
    await this.#ports.checkFunding(scope);
  }

  async #stopQuietly(binding) {
    try {
      await this.#ports.native.stop(binding);
    } catch {
      // The recording ends in the page whatever the host answers.
    }
  }

  #takeClock(record, answer) {
    const C = MeetingCaptureController;
    const clock = C.#isObject(answer) ? answer : {};
    const { elapsedMs, recordedMs } = clock;
    if (!Number.isSafeInteger(elapsedMs) || !Number.isSafeInteger(recordedMs) || elapsedMs < record.elapsedMs ||
        recordedMs < record.recordedMs || recordedMs > elapsedMs) {
      throw new Error("Invalid native capture clock");
    }
    record.elapsedMs = elapsedMs;
    record.recordedMs = recordedMs;
    if (clock.state === "interrupted") {
      record.state = "interrupted";
      record.reason = typeof clock.reason === "string" && clock.reason !== "" ? clock.reason : "Capture interrupted";
    }
  }

  #change(record, state, reason) {
    record.state = state;
    if (reason !== undefined) record.reason = reason;
    record.sequence += 1;
    return this.#publish();
  }

  #publish() {
    const snapshot = this.snapshot();
    for (const listener of [...this.#listeners]) {
      try {
        listener(snapshot);
      } catch {
        // One listener's failure is its own.
      }
    }
    return snapshot;
  }

  // The record of a recording that is starting, before any native report.
  static startingRecord(sessionId, scope, startedAt) {
    return {
      version: 1,
      sessionId,
      mode: "meeting_recording",
      state: "starting",
      scope,
      source: {
        kind: "system_and_microphone",
        targetAppId: null,
        label: "Computer audio + microphone",
        identificationConfidence: "unknown",
      },
      elapsedMs: 0,
      recordedMs: 0,
      sequence: 0,
      startedAt,
      sourceRef: { kind: "meeting_capture", sessionId },
    };
  }

  static #acceptScope(value) {
    const C = MeetingCaptureController;
    const refuse = () => new Error("Explicit personal or original project scope required");
    if (!C.#isObject(value)) throw refuse();
    const keys = Object.keys(value).sort();
    if (keys.length !== C.#SCOPE_KEYS.length || keys.some((key, i) => key !== C.#SCOPE_KEYS[i])) throw refuse();
    const text = (item) => typeof item === "string" && item.length >= 1 && item.length <= C.#TEXT_LIMIT;
    const { actorId, organizationId, projectId, resourceId } = value;
    if (!text(actorId)) throw refuse();
    const personal = organizationId === null && projectId === null && resourceId === null;
    if (!personal && (!text(projectId) || !text(resourceId) || (organizationId !== null && !text(organizationId)))) {
      throw refuse();
    }
    return C.#deepFreeze({ actorId, organizationId, projectId, resourceId });
  }

  static #message(error) {
    return error && typeof error.message === "string" ? error.message : String(error);
  }

  static #cut(text, limit) {
    const characters = Array.from(text);
    return characters.length > limit ? characters.slice(0, limit).join("") : text;
  }

  static #isObject(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }

  static #deepFreeze(value) {
    if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const member of Object.values(value)) MeetingCaptureController.#deepFreeze(member);
    }
    return value;
  }
}
