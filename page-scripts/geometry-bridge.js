// Lines the native overlay and the native chat panel up with the web
// application's own layout. Every position comes from the page's layout
// manager: the bridge reserves one fixed-size pill for the overlay, crops and
// shifts the manager's result into the native window, and hands the page's
// placements back to the native side. It grants no other authority.
const TarnGeometryBridge = (() => {
  "use strict";

  const PILL_WIDTH = 350;
  const PILL_HEIGHT = 56;
  const DEFAULT_EDGE = 8;
  const CANVAS_SPACE = "native-monitor-canvas-css-pixels";
  const LIFETIME_FORM = /^[A-Za-z0-9:_-]{1,100}$/;
  const CANVAS_ID_LIMIT = 200;

  const isObject = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
  const isRevision = (value) => Number.isSafeInteger(value) && value >= 1;
  const isFiniteNumber = (value) => typeof value === "number" && Number.isFinite(value);
  const isPositive = (value) => isFiniteNumber(value) && value > 0;
  const hasKey = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const nothing = (value) => value === undefined || value === null;

  // ---- the overlay's pill ----

  function createNativeLayout(ports) {
    const { runtime, identity, current, meeting, windowOwner } = ports;
    let host = null;
    let reservation = null;
    let key = null;
    let receipt = null;
    let original = null;
    let pillOwner = null;
    let kind = null;
    // Placements reported for a released reservation are not this one's.
    let generation = 0;

    const update = (value) => {
      if (!isObject(value) || value.version !== 1 || !isRevision(value.revision) ||
          typeof value.windowLifetime !== "string" || !LIFETIME_FORM.test(value.windowLifetime) ||
          typeof value.mainFront !== "boolean" || typeof value.nativeVisible !== "boolean") {
        return false;
      }
      if (host && host.windowLifetime === value.windowLifetime && value.revision <= host.revision) return false;
      if (host && host.windowLifetime !== value.windowLifetime) release();
      host = Object.freeze({ ...value });
      return true;
    };

    const release = () => {
      generation += 1;
      receipt = null;
      const held = reservation;
      reservation = null;
      key = null;
      original = null;
      pillOwner = null;
      kind = null;
      if (held && typeof held.unregister === "function") held.unregister();
    };

    const retireVoicePill = (voice) => {
      if (voice && typeof voice.desktopPillLayout === "function") voice.desktopPillLayout(null);
    };

    const layoutOf = (pillKind, owner, sessionId, controllerEpoch, placement) => Object.freeze({
      version: 1,
      kind: pillKind,
      actorId: owner.actorId,
      sessionId,
      controllerEpoch,
      windowLifetime: host.windowLifetime,
      receipt: placement,
    });

    const callLayout = (voice, owner, call) => {
      if (!voice || voice.desktopPillLayoutVersion !== 1 || typeof voice.desktopPillLayout !== "function") return null;
      const placement = voice.desktopPillLayout({ ...call, mainFront: host.mainFront, nativeVisible: host.nativeVisible });
      if (nothing(placement)) return null;
      return layoutOf("call", owner, call.sessionId, call.controllerEpoch, placement);
    };

    // While this reservation still describes what the page shows.
    const reservedWhile = (account, lifetime, reservedKind, capture, sessionId) => () => {
      if (!current(account) || !host || host.windowLifetime !== lifetime) return false;
      const snapshot = runtime.snapshot();
      if (!isObject(snapshot)) return false;
      if (reservedKind === "shortcut") return snapshot.mode === "ready";
      return snapshot.mode === "meeting_recording" && meeting() === capture && isObject(snapshot.meeting) &&
        snapshot.meeting.sessionId === sessionId;
    };

    const reserve = (manager, account, id, owner, pillKind, sessionId) => {
      release();
      key = id;
      original = account;
      pillOwner = owner;
      kind = pillKind;
      const mine = generation;
      const isCurrent = reservedWhile(account, host.windowLifetime, pillKind, owner, sessionId);
      reservation = manager.reserveNativePill({
        id,
        owner,
        placement: "flow",
        width: () => PILL_WIDTH,
        height: () => PILL_HEIGHT,
        isCurrent,
        isPresented: () => isCurrent() && Boolean(host) && host.mainFront === true && host.nativeVisible === true,
        onLayout: (placement) => {
          if (mine === generation) receipt = placement;
        },
      });
      if (!isObject(reservation)) reservation = null;
    };

    const read = () => {
      const owner = identity();
      const snapshot = runtime.snapshot();
      const manager = window.QxDrawerManager;
      const voice = window.QuillmarVoice;
      if (!host || !owner || !current(owner)) {
        release();
        retireVoicePill(voice);
        return null;
      }
      if (isObject(snapshot) && isObject(snapshot.call)) {
        release();
        return callLayout(voice, owner, snapshot.call);
      }
      // An ended call's pill is retired by the voice module itself.
      retireVoicePill(voice);
      if (!manager || manager.NATIVE_PILL_API_VERSION !== 1 || typeof manager.reserveNativePill !== "function") {
        release();
        return null;
      }

      let pillKind = null;
      let owningObject = null;
      let id = null;
      let sessionId = null;
      const mode = isObject(snapshot) ? snapshot.mode : undefined;
      if (mode === "meeting_recording" && isObject(snapshot.meeting)) {
        pillKind = "meeting";
        owningObject = meeting();
        sessionId = snapshot.meeting.sessionId;
        id = "meeting:" + sessionId;
      } else if (mode === "ready") {
        pillKind = "shortcut";
        owningObject = windowOwner;
        id = "tarn-shortcut:" + host.windowLifetime;
      }
      if (!pillKind || !owningObject) {
        release();
        return null;
      }

      if (id !== key || owner !== original || owningObject !== pillOwner || pillKind !== kind || !reservation) {
        reserve(manager, owner, id, owningObject, pillKind, sessionId);
      }
      if (!reservation) return null;
      if (typeof reservation.sync === "function") reservation.sync();
      if (typeof reservation.getLayout === "function") receipt = reservation.getLayout();
      if (nothing(receipt)) return null;
      return layoutOf(pillKind, owner, pillKind === "meeting" ? sessionId : null, null, receipt);
    };

    const dispose = () => {
      release();
      host = null;
    };

    return Object.freeze({ update, read, dispose });
  }

  // ---- the chat panel's canvas ----

  const itemsOf = (value) => (Array.isArray(value) ? value.slice() : []);

  function project(layout, inputs, budget) {
    if (typeof layout !== "function" || !isObject(inputs) || inputs.mode !== "desktop") return null;
    if (!isObject(budget) || budget.version !== 1 || !isObject(budget.maximumViewport)) return null;
    const canvasWidth = budget.maximumViewport.width;
    const canvasHeight = budget.maximumViewport.height;
    if (!isPositive(canvasWidth) || !isPositive(canvasHeight)) return null;

    const result = layout({
      ...inputs,
      viewport: { left: 0, top: 0, width: canvasWidth, height: canvasHeight },
      panels: itemsOf(inputs.panels),
      pills: itemsOf(inputs.pills),
    });
    if (!isObject(result)) return null;
    const panels = itemsOf(result.panels);
    const pills = itemsOf(result.pills);
    const items = panels.concat(pills);
    if (items.length === 0 || !items.every(isObject)) return null;

    const edge = isFiniteNumber(inputs.edge) ? Math.max(inputs.edge, 0) : DEFAULT_EDGE;
    const left = Math.max(0, Math.floor(Math.min(...items.map((item) => item.left)) - edge));
    const top = Math.max(0, Math.floor(Math.min(...items.map((item) => item.top)) - edge));
    const right = Math.min(canvasWidth, Math.ceil(Math.max(...items.map((item) => item.left + item.width)) + edge));
    const bottom = Math.min(canvasHeight, Math.ceil(Math.max(...items.map((item) => item.top + item.height)) + edge));
    const frame = Object.freeze({ left, top, width: right - left, height: bottom - top });
    // NaN from a malformed item fails here too.
    if (!(frame.width > 0 && frame.height > 0)) return null;

    const move = (item) => {
      const moved = { ...item, left: item.left - frame.left, top: item.top - frame.top };
      if (hasKey(item, "right")) moved.right = frame.width - (moved.left + item.width);
      return moved;
    };
    const moved = { ...result, panels: panels.map(move), pills: pills.map(move) };
    if (isObject(result.bounds)) {
      const bounds = result.bounds;
      moved.bounds = {
        ...bounds,
        left: Math.max(0, bounds.left - frame.left),
        right: Math.min(frame.width, bounds.right - frame.left),
        top: Math.max(0, bounds.top - frame.top),
        bottom: Math.min(frame.height, bounds.bottom - frame.top),
      };
    }
    return Object.freeze({ version: 1, coordinateSpace: CANVAS_SPACE, frame, result: Object.freeze(moved) });
  }

  // The native side's canvas for this frame, or undefined when the block is malformed.
  const budgetOf = (block, value) => {
    if (!isObject(block) || block.version !== 1) return undefined;
    const { canvasId, maximumViewport: viewport, baseWidth, currentRect: rect, acceptedRevision } = block;
    if (typeof canvasId !== "string" || canvasId.length < 1 || canvasId.length > CANVAS_ID_LIMIT) return undefined;
    if (!isObject(viewport) || !isPositive(viewport.width) || !isPositive(viewport.height)) return undefined;
    if (!isPositive(baseWidth)) return undefined;
    if (!isObject(rect) || !isFiniteNumber(rect.left) || !isFiniteNumber(rect.top) || !isPositive(rect.width) ||
        !isPositive(rect.height)) {
      return undefined;
    }
    if (!Number.isSafeInteger(acceptedRevision) || acceptedRevision < 0) return undefined;
    return Object.freeze({
      version: 1,
      windowLifetime: value.windowLifetime,
      frameEpoch: value.frameEpoch,
      frameId: value.frameId,
      canvasId,
      maximumViewport: Object.freeze({ width: viewport.width, height: viewport.height }),
      baseWidth,
      currentRect: Object.freeze({ left: rect.left, top: rect.top, width: rect.width, height: rect.height }),
      acceptedRevision,
    });
  };

  function createManagedHost(ports) {
    const { identity, current } = ports;
    let frame = null;
    let original = null;
    let manager = null;
    let managerSeen = false;
    let ended = false;

    const forget = () => {
      frame = null;
      original = null;
      manager = null;
      managerSeen = false;
    };

    const update = (value) => {
      if (ended || !isObject(value) || value.version !== 1 || typeof value.active !== "boolean" ||
          typeof value.windowLifetime !== "string") {
        return false;
      }
      if (!value.active || value.kind !== "chat") {
        forget();
        return true;
      }
      if (!isRevision(value.frameEpoch) || typeof value.frameId !== "string" || value.frameId === "") return false;
      if (frame && frame.windowLifetime === value.windowLifetime && value.frameEpoch < frame.frameEpoch) return false;
      const same = Boolean(frame) && frame.windowLifetime === value.windowLifetime &&
        frame.frameEpoch === value.frameEpoch && frame.frameId === value.frameId;
      let budget = same ? frame.budget : null;
      if (value.managedHost !== undefined) {
        budget = budgetOf(value.managedHost, value);
        if (budget === undefined) return false;
      }
      if (!same) {
        original = identity();
        manager = null;
        managerSeen = false;
      }
      frame = Object.freeze({
        windowLifetime: value.windowLifetime,
        frameEpoch: value.frameEpoch,
        frameId: value.frameId,
        budget,
      });
      return true;
    };

    const budget = () => (!ended && frame && frame.budget && current(original) ? frame.budget : null);

    const plan = (inputs) => {
      const granted = budget();
      const layouts = window.QxManagedLayout;
      if (!granted || !isObject(layouts) || layouts.version !== 1 || typeof layouts.layout !== "function") return null;
      return project((request) => layouts.layout(request), inputs, granted);
    };

    const isLayoutRequest = (request, granted) => isObject(request) && request.version === 1 &&
      request.coordinateSpace === CANVAS_SPACE && request.windowLifetime === frame.windowLifetime &&
      request.frameEpoch === frame.frameEpoch && request.frameId === frame.frameId &&
      request.canvasId === granted.canvasId && isRevision(request.revision) && typeof request.hasChildren === "boolean";

    const read = () => {
      const granted = budget();
      if (!granted) return null;
      const layoutManager = window.QxDrawerManager;
      if (!layoutManager || layoutManager.NATIVE_MANAGED_HOST_VERSION !== 1 ||
          typeof layoutManager.nativeHostLayoutRequest !== "function") {
        return null;
      }
      if (!managerSeen) {
        manager = layoutManager;
        managerSeen = true;
      } else if (manager !== layoutManager) {
        return null;
      }
      const request = layoutManager.nativeHostLayoutRequest();
      if (!isLayoutRequest(request, granted)) return null;
      return Object.freeze({ ...request, actorId: original.actorId });
    };

    const dispose = () => {
      ended = true;
      forget();
    };

    return Object.freeze({ version: 1, update, budget, plan, read, dispose });
  }

  return Object.freeze({ createNativeLayout, project, createManagedHost });
})();

function createTarnNativeLayout(ports) {
  return TarnGeometryBridge.createNativeLayout(ports);
}

function projectTarnManagedHost(layout, inputs, budget) {
  return TarnGeometryBridge.project(layout, inputs, budget);
}

function createTarnManagedHost(ports) {
  return TarnGeometryBridge.createManagedHost(ports);
}
