// The capture owner in the fake page with the real main script: set-up,
// start, audio, stop and the interrupt paths, against the fake native host,
// meeting server and listen connection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadCapture } from './load-page-scripts.mjs';
import { ACTOR, RECORDING_ID } from './fake-page.mjs';
import {
  HOLD, PERSONAL_SCOPE, PROJECT_ID, PROJECT_SCOPE, SCOPE_SHA256, captureWorld, readyMessage,
} from './fake-capture.mjs';

const filled = (count, value) => new Array(count).fill(value);

test('a recording from set-up to the server\'s confirmation', async (t) => {
  const world = captureWorld(t);
  const approvalsChanged = [];
  world.window.addEventListener('qx:voice-approvals-changed', () => approvalsChanged.push(true));
  await world.record();

  assert.deepEqual(world.types(), ['capabilities', 'capabilities', 'setup.open', 'allocate', 'start']);
  const [allocate, start] = world.requests.slice(3);
  assert.match(allocate.nativeIntentId, /^native:/, 'the allocation carries the Start gesture');
  assert.equal(start.nativeIntentId, allocate.nativeIntentId);
  assert.deepEqual(allocate.payload, { scope: PROJECT_SCOPE, scopeSha256: SCOPE_SHA256, explicitUserGesture: true });
  assert.deepEqual(start.payload, {
    sessionId: RECORDING_ID, scope: PROJECT_SCOPE, scopeSha256: SCOPE_SHA256, explicitUserGesture: true,
    serverReady: readyMessage(PROJECT_SCOPE), providerSetupComplete: true,
  });
  // At set-up, at the start, and as the recording policy of the project's
  // organization before and after the native start.
  assert.deepEqual(world.posts.map((post) => post.body),
    filled(4, { action: 'capabilities', resource: { type: 'project', id: PROJECT_ID }, opt_in: true }));
  const snapshot = world.snapshot();
  assert.equal(snapshot.transportState, 'ready');
  assert.equal(snapshot.scopeSha256, SCOPE_SHA256);
  assert.deepEqual(world.window.QxTarnDesktop.snapshot().meeting.sessionId, RECORDING_ID);

  // 0.5 s of each track in packets of 100 ms: a window goes out once 300 ms
  // more arrived, the rest when the stop closes the mixer.
  for (let i = 0; i < 5; i += 1) {
    assert.equal(world.audio('system', i / 10, filled(1600, 1000)), true);
    assert.equal(world.audio('microphone', i / 10, filled(1600, -3000)), true);
  }
  assert.equal(world.session().windows.length, 2);
  // Audio still on its way when the stop closed the mixer is dropped.
  const { retire } = world.native.answers;
  world.native.answers.retire = HOLD;
  const stopping = world.owner().control({ ...world.binding(), type: 'stop' });
  await world.idle();
  assert.equal(world.audio('system', 0.5, filled(1600, 1)), true);
  world.native.answers.retire = retire;
  const stopped = await world.until(stopping);
  assert.equal(stopped.state, 'stopped');
  assert.equal(stopped.postProcess, 'finalizing');
  assert.deepEqual(world.session().windows, filled(5, filled(1600, -2000)));
  assert.deepEqual(world.types().slice(5), ['stop', 'retire']);
  assert.deepEqual(world.session().sentTypes(), ['session_end']);
  assert.equal(world.owner().isActive(), false);
  assert.equal(world.audio('system', 0.5, filled(1600, 1)), false, 'audio after the stop');

  const complete = {
    type: 'meeting_capture_complete', session_id: RECORDING_ID, source_is_consent: false,
    transcript_sha256: 'f'.repeat(64), outcomes: [], partial: false,
  };
  await world.session().say(complete);
  const done = world.snapshot();
  assert.equal(done.postProcess, 'pending_reviews');
  assert.deepEqual(done.result, complete);
  assert.equal(world.session().stopped, true);
  assert.deepEqual(approvalsChanged, [true]);
});

test('a new recording after a confirmed one starts afresh on a connection of its own', async (t) => {
  const world = captureWorld(t);
  await world.record();
  await world.until(world.owner().control({ ...world.binding(), type: 'stop' }));
  await world.session().say({
    type: 'meeting_capture_complete', session_id: RECORDING_ID, source_is_consent: false,
    transcript_sha256: 'f'.repeat(64), outcomes: [],
  });
  const second = 'a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d';
  world.native.answers.allocate = () => ({ sessionId: second });
  world.server.ready = false;
  const started = world.dispatch('tarn.recording.start');
  await world.idle();
  assert.equal(world.sessions.length, 2);
  assert.equal(world.sessions[0].stopped, true);
  // Waiting for the server: the last recording's record is not shown as this one.
  const starting = world.snapshot();
  assert.deepEqual([starting.sessionId, starting.state, starting.postProcess, starting.result],
    [second, 'starting', null, null]);
  await world.session().connect();
  assert.equal((await started).ok, true);
  assert.equal(world.snapshot().sessionId, second);
  assert.equal(world.snapshot().state, 'recording');
});

test('set-up accepts only a scope of the account and a server answer for exactly that scope', async (t) => {
  const CHOOSE = 'Explicitly choose the original project and recording source';
  const NOT_ENABLED = 'Meeting capture is not enabled for this exact original project';
  const upper = PROJECT_ID.toUpperCase();
  const cases = [
    ['project scope', {}, null],
    ['personal scope', { scope: PERSONAL_SCOPE }, null],
    ['resource equal to the project', { scope: { ...PROJECT_SCOPE, resourceId: PROJECT_ID } }, null],
    ['upper-case project id', { scope: { ...PROJECT_SCOPE, projectId: upper, resourceId: `project:${upper}` } }, null],
    ['organization id as a number from the server', { server: { organization_id: 42 } }, null],
    ['organization 012', { scope: { ...PROJECT_SCOPE, organizationId: '012' } }, CHOOSE],
    ['organization of 20 digits', { scope: { ...PROJECT_SCOPE, organizationId: '1'.repeat(20) } }, CHOOSE],
    ['project id not a UUID', { scope: { ...PROJECT_SCOPE, projectId: 'p-1', resourceId: 'project:p-1' } }, CHOOSE],
    ['another resource', { scope: { ...PROJECT_SCOPE, resourceId: 'drive:1' } }, CHOOSE],
    ['another account', { scope: { ...PROJECT_SCOPE, actorId: 'actor-2' } }, CHOOSE],
    ['extra key', { scope: { ...PROJECT_SCOPE, label: 'x' } }, CHOOSE],
    ['no opt-in', { optIn: 'true' }, CHOOSE],
    ['upper-case scope hash', { server: { scope_sha256: 'C0FFEE'.padEnd(64, '0') } }, NOT_ENABLED],
    ['another organization', { server: { organization_id: null } }, NOT_ENABLED],
    ['retention clean-up off', { server: { retentionCleanupEnabled: false } }, NOT_ENABLED],
    ['general resource for a project', { server: { resource: { type: 'general', id: null } } }, NOT_ENABLED],
    ['plain http endpoint', { server: { live_endpoint: 'http://voice.quillmar.example/functions/v1/gemini-live' } },
      'Configured original listen endpoint unavailable'],
    ['endpoint on another path', { server: { live_endpoint: 'https://voice.quillmar.example/ws' } },
      'Configured original listen endpoint unavailable'],
    ['answer for another account', { server: { actorId: 'actor-2' } }, 'Original meeting response could not be confirmed'],
    ['unacknowledged answer', { server: { acknowledged: false } }, 'Original meeting response could not be confirmed'],
    ['no microphone', { native: { microphone: false } }, 'Computer and microphone capture are unavailable in this desktop build'],
  ];
  for (const [name, { scope = PROJECT_SCOPE, optIn = true, server = {}, native = {} }, message] of cases) {
    const world = captureWorld(t, { scope });
    world.native.answers['setup.open'] = () => ({ scope, optIn });
    Object.assign(world.server.capabilities, server);
    const capabilities = world.native.answers.capabilities;
    world.native.answers.capabilities = () => ({ ...capabilities(), ...native });
    const opened = world.until(world.owner().openSetup());
    if (message === null) {
      const setup = await opened;
      assert.deepEqual(setup.scope, scope, name);
      assert.equal(setup.scopeSha256, SCOPE_SHA256, name);
      assert.equal(world.owner().capabilities().enabled, true, name);
    } else {
      await assert.rejects(opened, { message }, name);
      assert.equal(world.owner().capabilities().enabled, false, name);
    }
  }
});

test('a start needs the exact reviewed set-up and nothing else active', async (t) => {
  const world = captureWorld(t);
  const owner = world.owner();
  const start = (scope) => owner.start({ version: 1, type: 'start', scope, explicitUserGesture: true });
  await assert.rejects(start(PROJECT_SCOPE), { message: 'Press Start for the exact reviewed setup' }, 'no set-up');
  await world.setUp();
  const otherProject = PROJECT_ID.replace('3f', '4f');
  await assert.rejects(start({ ...PROJECT_SCOPE, projectId: otherProject, resourceId: `project:${otherProject}` }),
    { message: 'Press Start for the exact reviewed setup' });
  assert.equal(owner.snapshot(), null, 'a refused start interrupts nothing');
  // The same members in another order are the same scope: this start gets as
  // far as the allocation, which needs the gesture of a native control.
  const reordered = { resourceId: PROJECT_SCOPE.resourceId, projectId: PROJECT_ID, organizationId: '42', actorId: ACTOR };
  await assert.rejects(world.until(start(reordered)), { message: 'Use the native recording control' });

  assert.equal((await world.dispatch('tarn.recording.start')).ok, true);
  await assert.rejects(start(PROJECT_SCOPE), { message: 'A recording or its finalization is already active' });
  assert.equal(owner.snapshot().state, 'recording');
});

test('a stop during the start interrupts it, and the start then fails as interrupted', async (t) => {
  const world = captureWorld(t, { serverReady: false });
  await world.setUp();
  const started = world.dispatch('tarn.recording.start');
  await world.idle();
  assert.equal(world.snapshot().state, 'starting', 'waiting for the server');
  const stopped = await world.owner().control({ ...world.binding(), type: 'stop' });
  assert.equal(stopped.state, 'interrupted');
  assert.equal(stopped.result.message, 'Recording stopped during initialization');
  assert.equal((await started).ok, false);
  await world.idle();
  assert.deepEqual(world.types().slice(3), ['allocate', 'stop', 'retire']);
  assert.equal(world.owner().isActive(), false);
  const snapshot = world.snapshot();
  assert.equal(snapshot.postProcess, 'partial');
  assert.deepEqual(snapshot.result, {
    type: 'meeting_capture_error', session_id: RECORDING_ID, partial: true, stop_confirmed: true,
    message: 'Recording stopped during initialization',
  });
});

test('an allocation that comes back after an interrupt is stopped and retired', async (t) => {
  const world = captureWorld(t);
  await world.setUp();
  const { allocate } = world.native.answers;
  world.native.answers.allocate = HOLD;
  const started = world.dispatch('tarn.recording.start');
  await world.idle();
  world.owner().interrupt('Gone');
  world.native.answers.allocate = allocate;
  assert.equal((await started).ok, false);
  await world.idle();
  const late = world.requests.slice(3);
  assert.deepEqual(late.map((request) => request.type), ['allocate', 'stop', 'retire']);
  for (const request of late.slice(1)) assert.equal(request.payload.sessionId, RECORDING_ID);
});

test('an interrupt whose native stop and retire both fail stays active until a later stop confirms', async (t) => {
  const world = captureWorld(t);
  await world.record();
  for (const type of ['stop', 'retire']) {
    world.native.answers[type] = () => {
      throw new Error('Native recording owner unavailable');
    };
  }
  world.owner().interrupt('Gone');
  await world.idle();
  assert.equal(world.owner().isActive(), true);
  assert.equal(world.snapshot().state, 'interrupted');
  assert.equal(world.snapshot().result.stop_confirmed, false);

  world.native.answers.retire = () => ({ state: 'interrupted' });
  const retried = await world.until(world.owner().control({ ...world.binding(), type: 'stop' }));
  assert.deepEqual(world.types().slice(5), ['stop', 'retire', 'stop', 'retire']);
  assert.equal(retried.result.stop_confirmed, true);
  assert.equal(world.owner().isActive(), false);
});

test('native state events interrupt the recording unless the owner asked for the stop', async (t) => {
  const cases = [
    ['stopped while recording', { type: 'state', state: 'stopped', reason: 'Native audio source stopped' },
      'Native audio source stopped'],
    ['failed', { type: 'state', state: 'failed', message: 'Helper ended' }, 'Helper ended'],
    ['error event', { type: 'error' }, 'Native recording interrupted'],
    ['audio gap', { type: 'audio_gap' }, null],
    ['paused', { type: 'state', state: 'paused' }, null],
    ['another recording', { type: 'state', state: 'failed', sessionId: 'other' }, null],
  ];
  for (const [name, event, reason] of cases) {
    const world = captureWorld(t);
    await world.record();
    world.event(event);
    const snapshot = world.snapshot();
    assert.equal(snapshot.state, reason ? 'interrupted' : 'recording', name);
    if (reason) assert.equal(snapshot.result.message, reason, name);
  }

  const world = captureWorld(t);
  await world.record();
  world.native.answers.stop = (request) => {
    world.event({ type: 'state', state: 'stopped' });
    return { ...request.payload, state: 'stopped' };
  };
  const stopped = await world.until(world.owner().control({ ...world.binding(), type: 'stop' }));
  assert.equal(stopped.state, 'stopped', 'the owner\'s own stop');
});

test('malformed audio ends the recording before anything reaches the listen connection', async (t) => {
  const world = captureWorld(t);
  await world.record();
  assert.equal(world.event({ type: 'audio', track: 'system', sampleRate: 44100 }), true);
  const snapshot = world.snapshot();
  assert.equal(snapshot.state, 'interrupted');
  assert.equal(snapshot.result.message, 'Invalid original native audio packet');
  assert.deepEqual(world.session().windows, []);
});

test('an account or AI preference change interrupts; the timers stop with the page', async (t) => {
  const world = captureWorld(t);
  await world.record();
  world.page.state.allowed = false;
  world.window.dispatchEvent(new Event('quillmar:ai-preference-changed'));
  assert.equal(world.snapshot().result.message, 'Original account or AI preference changed');
  assert.equal(world.owner().isActive(), true, 'until the native stop is confirmed');
  await world.idle();
  assert.equal(world.owner().isActive(), false);

  const other = captureWorld(t);
  await other.record();
  const asked = other.requests.length;
  other.page.hide();
  await other.idle();
  assert.equal(other.snapshot().result.message, 'Recording owner closed');
  await other.advance(200000, 5000);
  assert.equal(other.requests.length, asked, 'no heartbeat, nothing else after the page went away');
  assert.deepEqual(other.session().sentTypes().filter((type) => type !== 'meeting_capture_heartbeat'),
    ['meeting_capture_abort']);
});

test('recover takes the server\'s status of the bound recording', async (t) => {
  const world = captureWorld(t);
  await assert.rejects(world.owner().recover(), { message: 'Original recording required' });
  await world.record();
  const cases = [
    [{ sessionId: RECORDING_ID, status: 'complete' }, 'complete'],
    [{ sessionId: RECORDING_ID, status: 'partial' }, 'partial'],
    [{ sessionId: RECORDING_ID, status: 'queued' }, 'unknown'],
  ];
  for (const [status, postProcess] of cases) {
    world.server.status = status;
    const snapshot = await world.until(world.owner().recover());
    assert.equal(snapshot.postProcess, postProcess);
    assert.deepEqual(snapshot.result, status);
  }
  world.server.status = { sessionId: 'other', status: 'complete' };
  await assert.rejects(world.until(world.owner().recover()), { message: 'Original recording recovery changed' });
});

test('the factory: one install per page, never replacing the page\'s own, and every port required', () => {
  const page = { QxMeetingCaptureOwnerFactory: 'the page', addEventListener() {} };
  loadCapture(page);
  assert.equal(page.QxMeetingCaptureOwnerFactory, 'the page');

  const window = { addEventListener() {} };
  loadCapture(window);
  const factory = window.QxMeetingCaptureOwnerFactory;
  assert.ok(Object.isFrozen(factory) && factory.version === 1);
  const ports = {
    owner: () => null, isCurrent: () => false, personalAIAllowed: () => false, assertPersonalAI: async () => {},
    sourceViewerVersion: () => 1, openSetup: async () => ({}), requestMetadata: async () => ({}),
    buildListenUrl: async () => '', Session: class {}, subscribeAuthorityChange: () => () => {}, native: {},
  };
  for (const name of ['owner', 'Session', 'subscribeAuthorityChange']) {
    assert.throws(() => factory.create({ ...ports, [name]: undefined }),
      { message: `Required meeting owner port missing: ${name}` });
  }
  const owner = factory.install(ports);
  assert.equal(window.QxMeetingCaptureOwner, owner);
  assert.throws(() => factory.install(ports), { message: 'A meeting capture owner is already installed' });
  assert.equal(owner.capabilities().enabled, false, 'no native ports');
});
