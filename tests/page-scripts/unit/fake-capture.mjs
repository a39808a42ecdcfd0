// A fake of what meeting capture talks to outside the page: the native
// recording host that reads the page's capture requests and answers them
// through the page's capture functions, the product's meeting server (its
// metadata endpoint and the far end of the listen connection), and the page's
// listen connection class. It runs the real main script in the fake page, so
// the capture owner gets the ports the main desktop script makes for it.
import assert from 'node:assert/strict';
import { ACTOR, RECORDING_ID, createFakePage, settle } from './fake-page.mjs';
import { loadMainScript } from './load-page-scripts.mjs';

export const NOW = 1700000000000;
export const PROJECT_ID = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
export const SCOPE_SHA256 = 'c0ffee'.padEnd(64, '0');
export const PROJECT_SCOPE = Object.freeze({
  actorId: ACTOR, organizationId: '42', projectId: PROJECT_ID, resourceId: `project:${PROJECT_ID}`,
});
export const PERSONAL_SCOPE = Object.freeze({ actorId: ACTOR, organizationId: null, projectId: null, resourceId: null });
export const LISTEN_ENDPOINT = 'https://voice.quillmar.example/functions/v1/gemini-live';
// A native answer that never comes.
export const HOLD = Symbol('hold');

const resourceOf = (scope) => (scope.projectId === null ? { type: 'general', id: null } : { type: 'project', id: scope.projectId });

export function serverCapabilities(scope, overrides = {}) {
  return {
    acknowledged: true, version: 1, actorId: ACTOR, live_endpoint: LISTEN_ENDPOINT, enabled: true,
    meetingSourcesVersion: 1, verifiedReviewVersion: 1, nativeMeetingResumeVersion: 1, retentionCleanupEnabled: true,
    actor_id: scope.actorId, resource: resourceOf(scope), organization_id: scope.organizationId,
    scope_sha256: SCOPE_SHA256, ...overrides,
  };
}

export function readyMessage(scope, overrides = {}) {
  return {
    type: 'meeting_capture_ready', session_id: RECORDING_ID, actor_id: scope.actorId, resource: resourceOf(scope),
    organization_id: scope.organizationId, scope_sha256: SCOPE_SHA256, ...overrides,
  };
}

class FakeSocket {
  readyState = 1;
  bufferedAmount = 0;
  sent = [];

  send(text) {
    this.sent.push(JSON.parse(text));
  }
}

// `t` gets fake timers and the clean-up; `serverReady` false leaves the far
// end of the listen connection to the test.
const mocked = new WeakSet();

export function captureWorld(t, { scope = PROJECT_SCOPE, serverReady = true } = {}) {
  if (!mocked.has(t)) t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: NOW });
  mocked.add(t);
  const page = createFakePage();
  const { window } = page;
  const world = {
    page, window, scope,
    sessions: [],
    posts: [],
    requests: [],
    answered: new Set(),
    sequence: { system: 0, microphone: 0 },
    server: { capabilities: serverCapabilities(scope), status: null, ready: serverReady },
    // Lets a test change the listen address the page builds.
    rewriteListenUrl: (address) => address,
  };

  const recordingSnapshot = (request, state) => ({
    version: 1, sessionId: RECORDING_ID, scope, scopeSha256: SCOPE_SHA256, mode: 'meeting_recording', state,
    elapsedMs: world.native.elapsedMs, recordedMs: world.native.elapsedMs, reason: null,
  });
  world.native = {
    elapsedMs: 0,
    answers: {
      capabilities: () => ({ version: 1, available: true, platform: 'windows', systemAudio: true, microphone: true, reason: null }),
      'setup.open': () => ({ scope, optIn: true }),
      allocate: (request) => {
        if (!request.nativeIntentId) throw new Error('Use the native recording control');
        return { sessionId: RECORDING_ID };
      },
      start: () => ({ sessionId: RECORDING_ID, tracks: ['system', 'microphone'] }),
      pause: (request) => recordingSnapshot(request, 'paused'),
      resume: (request) => recordingSnapshot(request, 'recording'),
      heartbeat: (request) => {
        world.native.elapsedMs += 5000;
        return recordingSnapshot(request, 'recording');
      },
      stop: (request) => recordingSnapshot(request, 'stopped'),
      retire: (request) => recordingSnapshot(request, 'stopped'),
    },
  };

  window.fetch = async (address, init) => {
    const body = JSON.parse(init.body);
    world.posts.push({ address, body });
    const answer = body.action === 'capabilities' ? world.server.capabilities : world.server.status;
    return { ok: true, status: 200, text: async () => JSON.stringify(answer) };
  };

  class FakeListenSession {
    constructor(options) {
      this.options = options;
      this.ready = false;
      this.socket = null;
      this.url = null;
      this.windows = [];
      this.stopped = false;
      world.sessions.push(this);
    }

    start() {
      return world.server.ready ? this.connect() : undefined;
    }

    // What the page's connection does with a server that answers at once.
    async connect() {
      this.url = await this.options.buildUrl();
      this.open();
      await this.say(readyMessage(scope, { session_id: new URL(this.url).searchParams.get('meeting_capture') }));
      await this.say({ type: 'setup_complete' });
    }

    open() {
      this.socket = new FakeSocket();
      this.ready = true;
      this.options.onSocket(this.socket);
      this.options.onState('connected');
    }

    say(message) {
      return this.options.onMessage({ data: typeof message === 'string' ? message : JSON.stringify(message) });
    }

    sendAudio(buffer) {
      this.windows.push(Array.from(new Int16Array(buffer)));
      return true;
    }

    stop() {
      this.stopped = true;
      this.ready = false;
      if (this.socket) this.socket.readyState = 3;
    }

    // The types of the messages the page sent the server, in order.
    sentTypes() {
      return this.socket ? this.socket.sent.map((message) => message.type) : [];
    }
  }
  window.QxLiveVoiceSession = { Session: FakeListenSession };

  loadMainScript(window);
  const factory = window.QxMeetingCaptureOwnerFactory;
  window.QxMeetingCaptureOwnerFactory = Object.freeze({
    version: 1,
    create: factory.create,
    install: (ports) => factory.install({
      ...ports,
      buildListenUrl: async (...args) => world.rewriteListenUrl(await ports.buildListenUrl(...args)),
    }),
  });

  // One read of the native side: every new request is recorded and, unless
  // its answer is held, answered.
  world.pump = () => {
    for (const request of window.__quillmarTarnNativeRead().captureRequests) {
      if (world.answered.has(request.id)) continue;
      if (!world.requests.some((seen) => seen.id === request.id)) world.requests.push(request);
      const answer = world.native.answers[request.type];
      if (answer === HOLD) continue;
      world.answered.add(request.id);
      let ack;
      try {
        ack = { ok: true, value: answer(request) };
      } catch (error) {
        ack = { ok: false, message: error.message };
      }
      window.__quillmarTarnCaptureAck({ id: request.id, actorId: request.actorId, ...ack });
    }
  };
  // Runs the native side and the page until the promise settles.
  world.until = async (promise) => {
    let done = false;
    promise.then(() => (done = true), () => (done = true));
    for (let i = 0; i < 200 && !done; i += 1) {
      world.pump();
      await settle();
    }
    return promise;
  };
  // Lets the native side and the page answer whatever is pending.
  world.idle = async (rounds = 20) => {
    for (let i = 0; i < rounds; i += 1) {
      world.pump();
      await settle();
    }
  };
  world.types = () => world.requests.map((request) => request.type);

  let serial = 0;
  // A native control dispatched into the page; gives its acknowledgement.
  world.dispatch = async (command, extra = {}) => {
    serial += 1;
    const id = `native:${serial}`;
    assert.equal(window.__quillmarTarnNativeDispatch({ version: 1, id, at: Date.now(), command, ...extra }), true);
    for (let i = 0; i < 200; i += 1) {
      world.pump();
      await settle();
      const ack = window.__quillmarTarnNativeRead().commandAcks.find((entry) => entry.id === id);
      if (ack) return ack;
    }
    throw new Error(`no acknowledgement of ${command}`);
  };

  world.owner = () => {
    world.pump();
    return window.QxMeetingCaptureOwner;
  };
  world.snapshot = () => world.owner().snapshot();
  world.session = () => world.sessions.at(-1);
  world.binding = () => ({ version: 1, sessionId: RECORDING_ID, scope });

  world.setUp = async () => {
    const ack = await world.dispatch('tarn.recording.setup');
    assert.equal(ack.ok, true, 'set-up');
  };
  // Set-up and start from the native controls, as the user does it.
  world.record = async () => {
    await world.setUp();
    const ack = await world.dispatch('tarn.recording.start');
    assert.equal(ack.ok, true, `start: ${JSON.stringify(world.snapshot())}`);
    assert.equal(world.snapshot().state, 'recording');
  };
  // One audio packet of a track, numbered in turn.
  world.audio = (track, hostTimeSeconds, samples) => {
    world.sequence[track] += 1;
    return window.__quillmarTarnCaptureEvent({
      type: 'audio', sessionId: RECORDING_ID, track, sampleRate: 16000, channels: 1, encoding: 'pcm_s16le',
      hostTimeSeconds, sequence: world.sequence[track],
      pcm: Buffer.from(new Uint8Array(new Int16Array(samples).buffer)).toString('base64'),
    });
  };
  world.event = (packet) => window.__quillmarTarnCaptureEvent({ sessionId: RECORDING_ID, ...packet });
  // Lets timers of the given length run, with the page and the native side
  // answering in between.
  world.advance = async (ms, step = 1000) => {
    for (let passed = 0; passed < ms; passed += step) {
      t.mock.timers.tick(Math.min(step, ms - passed));
      await world.idle(5);
    }
  };

  t.after(() => page.hide());
  return world;
}
