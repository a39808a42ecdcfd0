// A fake of the web application's page services in window `main`: the
// database client, the AI preference, the voice session, the drawer manager
// and managed layout, the approval center, the entry points and the page's
// elements. Every call the scripts make is written to `log`.

export const ACTOR = 'actor-1';
export const CALL_ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
export const RECORDING_ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

// The voice module's raw call state.
export function rawCall(overrides = {}) {
  return {
    active: true,
    actorId: ACTOR,
    sessionId: CALL_ID,
    controllerEpoch: 3,
    connected: true,
    paused: false,
    muted: false,
    phase: 'listening',
    startedAt: 1700000000000,
    level: 0.5,
    ...overrides,
  };
}

// The capture owner's raw recording snapshot.
export function rawRecording(overrides = {}) {
  return {
    version: 1,
    mode: 'meeting_recording',
    sessionId: RECORDING_ID,
    scope: { actorId: ACTOR, organizationId: null, projectId: null, resourceId: null },
    state: 'recording',
    elapsedMs: 5000,
    recordedMs: 4800,
    source: { kind: 'system_and_microphone', identificationConfidence: 'unknown' },
    ...overrides,
  };
}

function fakeElement(classes = []) {
  const attributes = new Map();
  // The DOM's remove() beside the Set's own methods.
  const classList = Object.assign(new Set(classes), { remove(name) { this.delete(name); } });
  return {
    attributes,
    classList,
    setAttribute: (name, value) => attributes.set(name, String(value)),
    removeAttribute: (name) => attributes.delete(name),
    getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
    matches: (selector) => selector.startsWith('.') && classList.has(selector.slice(1)),
  };
}

function fakeDocument() {
  const byId = new Map();
  const others = [];
  return {
    documentElement: fakeElement(),
    add(id, classes) {
      const element = fakeElement(classes);
      if (id) byId.set(id, element);
      else others.push(element);
      return element;
    },
    getElementById: (id) => byId.get(id) ?? null,
    querySelector: (selector) => [...byId.values(), ...others].find((element) => element.matches(selector)) ?? null,
  };
}

export function createFakePage({ origin = 'https://quillmar.example' } = {}) {
  const log = [];
  const note = (...entry) => log.push(entry);
  const state = {
    actorId: ACTOR,
    preferenceStatus: 'ready',
    allowed: true,
    enabled: true,
    call: null,
    live: false,
    voiceOpen: false,
    controlAnswer: true,
    chatOpen: false,
    chatExpanded: false,
    readyCount: 4,
    openFull: true,
    getUser: null, // a function replacing the client's answer, when set
  };
  const authListeners = new Set();

  const makeClient = () => ({
    auth: {
      getUser: async () => {
        note('getUser');
        if (state.getUser) return state.getUser();
        return { data: { user: state.actorId ? { id: state.actorId } : null }, error: null };
      },
      getSession: async () => {
        note('getSession');
        const session = state.actorId ? { user: { id: state.actorId }, access_token: 'token-1' } : null;
        return { data: { session }, error: null };
      },
      onAuthStateChange: (listener) => {
        authListeners.add(listener);
        return { data: { subscription: { unsubscribe: () => authListeners.delete(listener) } } };
      },
    },
    from: (table) => {
      const query = { table, columns: null, orderedBy: null, limit: null };
      const chain = {
        select: (columns) => ((query.columns = columns), chain),
        order: (column) => ((query.orderedBy = column), chain),
        limit: async (count) => {
          query.limit = count;
          note('query', query);
          return { data: [{ id: 'p1', name: 'Project one', organization_id: null }], error: null };
        },
      };
      return chain;
    },
  });

  const window = new EventTarget();
  const document = fakeDocument();
  Object.assign(window, {
    location: {
      origin,
      href: `${origin}/`,
      assign: (address) => note('navigate', address),
    },
    document,
    __QUILLMAR_DESKTOP__: true,
    __QUILLMAR_TARN_NATIVE__: {
      managedChatLayoutVersion: 1,
      meetingCapture: false,
      persistentOverlay: true,
      platform: 'windows',
      shortcuts: { call: { binding: 'Ctrl+Shift+/', registered: true }, show: { binding: 'Ctrl+/', registered: true } },
      version: 1,
    },
    db: makeClient(),
    QxAiPreference: {
      snapshot: () => ({ status: state.preferenceStatus, actorId: state.actorId, allowed: state.allowed, enabled: state.enabled }),
      assertAllowed: async () => {
        note('assertAllowed');
        if (!state.allowed) throw Object.assign(new Error('AI is off.'), { code: 'PERSONAL_AI_DISABLED' });
      },
      init: async () => {},
    },
    QuillmarVoice: {
      desktopControlsVersion: 1,
      desktopPillLayoutVersion: 1,
      open: (options) => note('voice.open', options),
      isLive: () => state.live,
      isOpen: () => state.voiceOpen,
      desktopSnapshot: () => state.call,
      desktopControl: async (control) => {
        note('desktopControl', control);
        return state.controlAnswer;
      },
      desktopPillLayout: () => null,
    },
    QxLiveVoiceSession: { Session: class {} },
    QxDrawerManager: {
      NATIVE_PILL_API_VERSION: 1,
      reserveNativePill: () => ({ sync() {}, getLayout: () => null, unregister() {} }),
      NATIVE_MANAGED_HOST_VERSION: 1,
      nativeHostLayoutRequest: () => null,
    },
    QxManagedLayout: { version: 1, layout: () => null },
    QxLiveVoiceApproval: {
      version: 2,
      inboxReaderVersion: 1,
      meetingSourcesVersion: 1,
      readyCountVersion: 1,
      openInboxWithReceipt: async (options) => {
        note('openInboxWithReceipt', options);
        return {
          receipt: {
            version: 1, reader: 'original_approval_center', mode: 'inbox', actorId: options.actorId, scope: 'actor',
            adopted: true, isCurrent: () => true,
          },
        };
      },
      countReady(options) {
        note('countReady', options, this);
        return state.readyCount;
      },
    },
    QxMeetingApprovals: { version: 1 },
    QxTarnEntry: {
      NATIVE_MENU_ENTRY_VERSION: 1,
      nativeMenuReady: async () => note('nativeMenuReady'),
      openFull: async () => (note('openFull'), state.openFull),
    },
    QUILLMAR_CONFIG: { voiceWebSocketUrl: () => 'wss://voice.quillmar.example/functions/v1/gemini-live?old=1' },
    QxPeekDrawer: () => {},
    QxTarnUI: { preview: () => {} },
    QxAIAssistantName: { name: () => 'Tarn', callLabel: () => 'Call Tarn' },
    MobileChatHub: { isOpen: () => state.chatOpen, isExpanded: () => state.chatExpanded },
    qxOpenDrive: async (options) => note('qxOpenDrive', options),
    toggleSpotlightSearch: (open) => note('toggleSpotlightSearch', open),
    showToast: (message) => note('showToast', message),
    qxAiVoiceBlocked: () => (note('qxAiVoiceBlocked'), false),
    __quillmarInvoke: async (command, args) => {
      note('invoke', command, args);
      return { id: 'native:1', ok: true };
    },
    fetch: async (address, init) => {
      note('fetch', address, init);
      return { ok: true, status: 200, text: async () => '{"acknowledged":true}' };
    },
  });

  return {
    window,
    document,
    state,
    log,
    calls: (name) => log.filter((entry) => entry[0] === name),
    // Signs in as another account, or out with null (the preference is then
    // not ready).
    signIn(actorId) {
      state.actorId = actorId ?? '';
      state.preferenceStatus = actorId ? 'ready' : 'loading';
    },
    // Another database client object: the same user, but another owner.
    replaceClient() {
      window.db = makeClient();
    },
    fireAuthChange() {
      for (const listener of [...authListeners]) listener('SIGNED_IN', null);
    },
    authListenerCount: () => authListeners.size,
    hide() {
      window.dispatchEvent(new Event('pagehide'));
    },
  };
}
