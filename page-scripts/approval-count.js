// A read-only count of the assistant approvals ready for the signed-in user,
// for the overlay's badge. Only a number crosses it. It is read only while a
// call or a recording is going on, at most every 15 s, and a count older than
// 20 s is unknown.
export class TarnDesktopApprovalCount {
  static #REREAD_MS = 15000;
  static #STALE_MS = 20000;
  static #FUTURE_MS = 1000;
  static #LOADING = Object.freeze({ status: "loading", count: null });
  static #UNAVAILABLE = Object.freeze({ status: "unavailable", count: null });

  #ports;
  #owner = null;
  #activity = null;
  #intent = 0;
  // The read in progress with the intent it was started for; a read of an
  // earlier intent no longer counts and never blocks a new one.
  #flight = null;
  #nextAt = 0;
  #value = null;
  #disposed = false;

  constructor(ports) {
    const given = typeof ports === "object" && ports !== null ? ports : {};
    if (typeof given.owner !== "function" || typeof given.isCurrent !== "function" ||
        typeof given.readReady !== "function") {
      throw new Error("Original approval count ports required.");
    }
    this.#ports = given;
  }

  snapshot(owner) {
    const C = TarnDesktopApprovalCount;
    const actorId = owner && typeof owner.actorId === "string" ? owner.actorId : null;
    const unavailable = { version: 1, actorId, status: "unavailable", count: null };
    if (this.#disposed || !owner || owner !== this.#owner || !this.#isCurrent(owner) || this.#activity === null) {
      return Object.freeze(unavailable);
    }
    const value = this.#value;
    if (value === null) return Object.freeze(unavailable);
    if (value.status === "ready") {
      const now = this.#now();
      if (now - value.observedAt > C.#STALE_MS || value.observedAt - now > C.#FUTURE_MS) {
        return Object.freeze(unavailable);
      }
    }
    return Object.freeze({ ...unavailable, ...value });
  }

  tick(key) {
    const C = TarnDesktopApprovalCount;
    const counts = typeof key === "string" && key.length >= 1 && key.length <= 200;
    if (this.#disposed) return Promise.resolve(this.snapshot(null));
    const owner = this.#currentOwner();
    if (!owner || typeof owner.actorId !== "string" || !this.#isCurrent(owner) || !counts) {
      if (this.#owner !== null || this.#activity !== null || this.#value !== null) this.invalidate();
      return Promise.resolve(this.snapshot(owner));
    }
    if (owner !== this.#owner || key !== this.#activity) this.#restart(owner, key);
    if (this.#flight && this.#flight.intent === this.#intent) return this.#flight.promise;
    const now = this.#now();
    if (now < this.#nextAt) return Promise.resolve(this.snapshot(owner));
    const intent = this.#intent;
    const live = () => !this.#disposed && this.#intent === intent && this.#owner === owner &&
      this.#activity === key && this.#isCurrent(owner);
    this.#nextAt = now + C.#REREAD_MS;
    // A ready count stays visible during its periodic re-read.
    if (!this.#value || this.#value.status !== "ready") {
      this.#value = C.#LOADING;
      this.#changed();
    }
    const promise = (async () => {
      await null; // the caller sees the loading state first
      if (!live()) return this.snapshot(owner);
      // Every read of the reply stays in here: its properties may throw.
      let count = null;
      try {
        const reply = await this.#ports.readReady(owner);
        if (typeof reply === "object" && reply !== null) {
          const { version, actorId, count: answered } = reply;
          if (version === 1 && actorId === owner.actorId && Number.isSafeInteger(answered) && answered >= 0 &&
              answered <= 100) {
            count = answered;
          }
        }
      } catch {
        count = null;
      }
      if (!live()) return this.snapshot(owner);
      this.#value = count !== null
        ? Object.freeze({ status: "ready", count, observedAt: this.#now() })
        : C.#UNAVAILABLE;
      this.#changed();
      return this.snapshot(owner);
    })();
    const flight = { intent, promise };
    this.#flight = flight;
    const settle = () => {
      if (this.#flight === flight) this.#flight = null;
    };
    promise.then(settle, settle);
    return promise;
  }

  invalidate() {
    this.#restart(null, null);
  }

  // A new intent: the count is unknown again and may be read at once.
  #restart(owner, activity) {
    this.#intent += 1;
    this.#owner = owner;
    this.#activity = activity;
    this.#value = null;
    this.#nextAt = 0;
    this.#changed();
  }

  dispose() {
    if (this.#disposed) return;
    this.#disposed = true;
    this.invalidate();
  }

  #currentOwner() {
    try {
      return this.#ports.owner() ?? null;
    } catch {
      return null;
    }
  }

  #isCurrent(owner) {
    try {
      return this.#ports.isCurrent(owner) === true;
    } catch {
      return false;
    }
  }

  #now() {
    if (typeof this.#ports.now === "function") {
      try {
        const now = this.#ports.now();
        if (typeof now === "number" && Number.isFinite(now)) return now;
      } catch {
        // fall back to the clock
      }
    }
    return Date.now();
  }

  #changed() {
    if (typeof this.#ports.onChange !== "function") return;
    try {
      this.#ports.onChange();
    } catch {
      // A listener's failure must not break the count.
    }
  }
}
