// The page end of the capture bridge. The page never calls a native command
// to record: it queues requests that the native side collects with its reads
// of the page, and the native side answers through `ack` and `event`. It also
// holds the one local gesture that may start or resume a recording and the
// binding of the recording this page owns.
function createDesktopMeetingPorts(inputs) {
  "use strict";

  const { identity, current, verify, onChange } = inputs;
  const QUEUE_LIMIT = 16;
  const BYTE_LIMIT = 24576;
  const MESSAGE_LIMIT = 300;
  const NAME_LIMIT = 120;
  const TIMEOUTS_MS = { start: 125000, "setup.open": 180000 };
  const DEFAULT_TIMEOUT_MS = 10000;
  // Ending a recording stays possible after the account changed.
  const EXEMPT = new Set(["stop", "retire", "interrupt"]);
  const encoder = new TextEncoder();

  let ended = false;
  let serial = 0;
  let gesture = null;
  let binding = null;
  const pending = new Map();
  const audioSubscribers = new Set();
  const stateSubscribers = new Set();

  const failure = (message) => new Error(message);
  const isObject = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
  const jsonCopy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const cut = (text, limit) => {
    const characters = Array.from(text);
    return characters.length > limit ? characters.slice(0, limit).join("") : text;
  };
  const canonical = (value) => {
    if (Array.isArray(value)) return "[" + value.map(canonical).join(",") + "]";
    if (isObject(value)) {
      const keys = Object.keys(value).sort();
      return "{" + keys.map((key) => JSON.stringify(key) + ":" + canonical(value[key])).join(",") + "}";
    }
    return JSON.stringify(value) ?? "null";
  };
  const changed = () => {
    try {
      if (typeof onChange === "function") onChange();
    } catch {
      // the listener's own failure
    }
  };
  const deepFreeze = (value) => {
    if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const member of Object.values(value)) deepFreeze(member);
    }
    return value;
  };

  // ---- the request queue ----

  const request = (type, payload, owner = identity(), intentId = null) =>
    new Promise((resolve, reject) => {
      if (ended || !owner || (!EXEMPT.has(type) && !current(owner))) {
        throw failure("Original recording account unavailable");
      }
      if (pending.size >= QUEUE_LIMIT) throw failure("Native recording request queue full");
      serial += 1;
      const packet = {
        id: "capture:" + Date.now() + ":" + serial,
        type,
        payload: jsonCopy(payload),
        actorId: owner.actorId,
        nativeIntentId: intentId,
      };
      const queued = [...pending.values()].map((entry) => entry.packet);
      queued.push(packet);
      if (encoder.encode(JSON.stringify(queued)).length > BYTE_LIMIT) throw failure("Native recording metadata limit");
      const entry = { packet, owner, resolve, reject, timer: null };
      entry.timer = setTimeout(() => {
        if (pending.get(packet.id) !== entry) return;
        pending.delete(packet.id);
        reject(failure("Native recording outcome unconfirmed"));
      }, TIMEOUTS_MS[type] ?? DEFAULT_TIMEOUT_MS);
      pending.set(packet.id, entry);
      changed();
    });

  const verified = async (type, payload, intentId = null) => {
    const owner = identity();
    await verify(owner);
    if (!current(owner)) throw failure("Original account changed");
    return request(type, payload, owner, intentId);
  };

  // ---- binding and gesture ----

  const requireBinding = (input) => {
    const given = isObject(input) ? input : {};
    if (!binding || given.sessionId !== binding.sessionId || given.scopeSha256 !== binding.scopeSha256 ||
        canonical(given.scope) !== canonical(binding.scope)) {
      throw failure("Original native recording binding changed");
    }
    return binding;
  };

  const leaseOf = (kind) => {
    if (!gesture || gesture.kind !== kind) throw failure("Use the native recording control");
    return gesture.id;
  };

  // The checks and the lease are taken when a port is called, before any wait.
  const native = Object.freeze({
    capabilities: () => verified("capabilities", {}),
    allocateSession: async (input) => {
      const owner = identity();
      const lease = leaseOf("start");
      const given = isObject(input) ? input : {};
      await verify(owner);
      if (!current(owner)) throw failure("Original account changed");
      const answer = await request("allocate", given, owner, lease);
      const sessionId = isObject(answer) ? answer.sessionId : undefined;
      if (!current(owner)) {
        if (sessionId !== undefined && sessionId !== null) {
          request("retire", { sessionId, scope: given.scope, scopeSha256: given.scopeSha256 }, owner).catch(() => {});
        }
        throw failure("Original account changed");
      }
      const scope = deepFreeze(jsonCopy(given.scope));
      binding = Object.freeze({ sessionId, scope, scopeSha256: given.scopeSha256, owner });
      return { sessionId };
    },
    start: async (input) => {
      requireBinding(input);
      const lease = leaseOf("start");
      return verified("start", input, lease);
    },
    pause: async (input) => {
      requireBinding(input);
      return verified("pause", input);
    },
    heartbeat: async (input) => {
      requireBinding(input);
      return verified("heartbeat", input);
    },
    resume: async (input) => {
      requireBinding(input);
      const lease = leaseOf("resume");
      return verified("resume", input, lease);
    },
    stop: async (input) => request("stop", input, requireBinding(input).owner),
    retireSession: async (input) => {
      const bound = requireBinding(input);
      const answer = await request("retire", input, bound.owner);
      if (binding === bound) binding = null;
      return answer;
    },
    subscribeAudio: (callback) => {
      audioSubscribers.add(callback);
      return () => {
        audioSubscribers.delete(callback);
      };
    },
    subscribeState: (callback) => {
      stateSubscribers.add(callback);
      return () => {
        stateSubscribers.delete(callback);
      };
    },
  });

  const withGesture = async (id, fn, kind = "start") => {
    if (gesture || typeof id !== "string" || id === "" || (kind !== "start" && kind !== "resume")) {
      throw failure("Native recording gesture already in progress");
    }
    const lease = Object.freeze({ id, kind });
    gesture = lease;
    try {
      return await fn();
    } finally {
      if (gesture === lease) gesture = null;
    }
  };

  // ---- set-up ----

  const openSetup = async (owner) => {
    const unloaded = () => failure("Original projects could not be loaded");
    await verify(owner);
    let result;
    try {
      result = await owner.client.from("projects").select("id,name,organization_id").order("name").limit(50);
    } catch {
      throw unloaded();
    }
    await verify(owner);
    if (!isObject(result) || result.error || !Array.isArray(result.data)) throw unloaded();
    const projects = result.data.map((given) => {
      const row = isObject(given) ? given : {};
      const name = row.name === null || row.name === undefined ? "" : String(row.name);
      return {
        id: row.id,
        name: cut(name === "" ? "Project" : name, NAME_LIMIT),
        organizationId: row.organization_id === null || row.organization_id === undefined
          ? null
          : String(row.organization_id),
      };
    });
    if (!current(owner)) throw failure("Original account changed");
    return request("setup.open", { projects, personalDefault: true }, owner);
  };

  // ---- what the native side calls ----

  const read = () =>
    jsonCopy(
      [...pending.values()]
        .filter((entry) => EXEMPT.has(entry.packet.type) || current(entry.owner))
        .slice(0, QUEUE_LIMIT)
        .map((entry) => entry.packet),
    );

  // An allocation makes this check itself: it needs the session id to
  // retire what was allocated for an account that is gone.
  const accountChecked = (type) => !EXEMPT.has(type) && type !== "allocate";

  const ack = (value) => {
    if (!isObject(value)) return false;
    const entry = pending.get(value.id);
    if (!entry || value.actorId !== entry.owner.actorId) return false;
    pending.delete(value.id);
    clearTimeout(entry.timer);
    if (value.ok !== true) {
      const message = typeof value.message === "string" && value.message !== ""
        ? value.message
        : "Native recording unavailable";
      entry.reject(failure(cut(message, MESSAGE_LIMIT)));
    } else if (accountChecked(entry.packet.type) && !current(entry.owner)) {
      entry.reject(failure("Original account changed"));
    } else {
      entry.resolve(jsonCopy(value.value));
    }
    changed();
    return true;
  };

  const event = (packet) => {
    if (ended || !binding || !isObject(packet) || packet.sessionId !== binding.sessionId) return false;
    const audio = packet.type === "audio";
    if (audio && (!current(binding.owner) || audioSubscribers.size === 0)) return false;
    for (const subscriber of [...(audio ? audioSubscribers : stateSubscribers)]) {
      try {
        subscriber(packet);
      } catch {
        return false;
      }
    }
    return true;
  };

  const dispose = () => {
    ended = true;
    for (const entry of pending.values()) {
      clearTimeout(entry.timer);
      entry.reject(failure("Original Main closed"));
    }
    pending.clear();
    audioSubscribers.clear();
    stateSubscribers.clear();
  };

  return Object.freeze({ version: 1, native, openSetup, withGesture, read, ack, event, dispose });
}
