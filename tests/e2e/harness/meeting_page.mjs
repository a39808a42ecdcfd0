// Stand-ins for the web application's own services that the injected meeting
// modules rely on: a database client with a signed-in account and a projects
// table, the AI preference, the approval center's versions and a voice
// session class: a real WebSocket to the listen address the owner builds,
// at `listenUrl` (the application's configured voice socket).
// `qmSwitchAccount(actorId)` signs another account in, as the application
// does after a sign-out and sign-in.
export function meetingServicesScript({ actorId, projects = [], listenUrl = null }) {
  return `
  (() => {
    let actor = ${JSON.stringify(actorId)};
    const authListeners = new Set();
    const rows = ${JSON.stringify(projects)};
    const query = { select: () => query, order: () => query, limit: async () => ({ data: rows, error: null }) };
    window.db = {
      auth: {
        getUser: async () => ({ data: { user: { id: actor } }, error: null }),
        getSession: async () => ({ data: { session: { user: { id: actor }, access_token: 'token-' + actor } }, error: null }),
        onAuthStateChange: (handler) => {
          authListeners.add(handler);
          return { data: { subscription: { unsubscribe: () => authListeners.delete(handler) } } };
        },
      },
      from: () => query,
    };
    window.QxAiPreference = {
      snapshot: () => ({ status: 'ready', actorId: actor, allowed: true }),
      assertAllowed: async () => {},
    };
    window.QxMeetingApprovals = { version: 1 };
    window.QxLiveVoiceApproval = { meetingSourcesVersion: 1 };
    window.QUILLMAR_CONFIG = { voiceWebSocketUrl: () => ${JSON.stringify(listenUrl ?? 'wss://listen.invalid' + '/functions/v1/gemini-live')} };
    // Handlers that rejected a server message, for the test to read.
    window.qmListenRejections = [];
    class Session {
      #options;
      #stopped = false;
      socket = null;
      ready = false;
      constructor(options) {
        this.#options = options || {};
      }
      #call(name, ...args) {
        const fn = this.#options[name];
        return typeof fn === 'function' ? fn(...args) : undefined;
      }
      async start() {
        const address = await this.#options.buildUrl(null);
        if (this.#stopped) return;
        const socket = new WebSocket(address);
        socket.binaryType = 'arraybuffer';
        this.socket = socket;
        this.#call('onSocket', socket);
        this.#call('onState', 'connecting');
        socket.onopen = () => {
          if (this.socket !== socket) return;
          this.ready = true;
          this.#call('onState', 'connected');
        };
        socket.onmessage = (event) => {
          if (this.socket !== socket) return;
          if (typeof event.data === 'string' && event.data.includes('"setup_complete"')) this.#call('onReady');
          Promise.resolve(this.#call('onMessage', event)).catch((error) => {
            window.qmListenRejections.push(String(error && error.message));
          });
        };
        socket.onerror = () => {
          if (this.socket === socket && !this.#stopped) this.#call('onError', new Error('Listen connection failed'));
        };
        socket.onclose = (event) => {
          if (this.socket !== socket) return;
          this.ready = false;
          this.#call('onState', 'closed');
          if (!this.#stopped) this.#call('onFatal', new Error('Listen connection closed (' + event.code + ')'));
        };
      }
      stop() {
        this.#stopped = true;
        this.ready = false;
        if (this.socket && this.socket.readyState <= 1) this.socket.close(1000);
      }
      sendAudio(buffer) {
        if (!this.socket || this.socket.readyState !== 1) return false;
        this.socket.send(buffer);
        return true;
      }
    }
    window.QxLiveVoiceSession = { Session };
    window.qmSwitchAccount = (next) => {
      actor = next;
      for (const handler of [...authListeners]) handler('SIGNED_IN', null);
      window.dispatchEvent(new Event('quillmar:ai-preference-changed'));
    };
  })();`;
}
