// The listen connection of a recording: its address, the two readiness
// gates, the server's messages, checkpoints, heartbeats both ways and the
// time limits, on fake timers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RECORDING_ID } from './fake-page.mjs';
import { HOLD, PERSONAL_SCOPE, PROJECT_SCOPE, captureWorld, readyMessage } from './fake-capture.mjs';

const SEGMENT = '9b2f1c3e-2a4b-4c5d-8e6f-7a8b9c0d1e2f';
const checkpoint = (sequence, overrides = {}) => ({
  type: 'resumption',
  meeting_checkpoint: { segment_id: SEGMENT, checkpoint_sha256: 'd'.repeat(64), sequence, ...overrides },
});
const filled = (count, value) => new Array(count).fill(value);

// A start waiting for the far end of its listen connection, which the test
// then plays.
async function waitingStart(t, options = {}) {
  const world = captureWorld(t, { serverReady: false, ...options });
  await world.setUp();
  const started = world.dispatch('tarn.recording.start');
  started.catch(() => {});
  await world.idle();
  const session = world.session();
  session.url = await session.options.buildUrl();
  session.open();
  return { world, session, started };
}

test('the listen address must be the server\'s endpoint with exactly this recording\'s query', async (t) => {
  const edit = (change) => (address) => {
    const url = new URL(address);
    change(url, url.searchParams);
    return url.href;
  };
  const cases = [
    ['as the page builds it', PROJECT_SCOPE, (address) => address, true],
    ['personal scope as built', PERSONAL_SCOPE, (address) => address, true],
    ['orgId for a personal scope', PERSONAL_SCOPE, edit((url, q) => q.set('orgId', '42')), false],
    ['projectId for a personal scope', PERSONAL_SCOPE, edit((url, q) => q.set('projectId', 'p')), false],
    ['no orgId for an organization scope', PROJECT_SCOPE, edit((url, q) => q.delete('orgId')), true],
    ['another orgId', PROJECT_SCOPE, edit((url, q) => q.set('orgId', '43')), false],
    ['nav of 1', PROJECT_SCOPE, edit((url, q) => q.append('nav', '1')), false],
    ['nav of 2', PROJECT_SCOPE, edit((url, q) => q.append('nav', '2')), true],
    ['a pitch id', PROJECT_SCOPE, edit((url, q) => q.set('pitchId', 'x')), false],
    ['a bid id', PROJECT_SCOPE, edit((url, q) => q.set('bidId', '')), false],
    ['another token', PROJECT_SCOPE, edit((url, q) => q.set('token', 'token-2')), false],
    ['the token twice', PROJECT_SCOPE, edit((url, q) => q.append('token', 'token-1')), false],
    ['speaking mode', PROJECT_SCOPE, edit((url, q) => q.set('mode', 'speak')), false],
    ['another recording', PROJECT_SCOPE, edit((url, q) => q.set('meeting_capture', 'other')), false],
    ['no opt-in', PROJECT_SCOPE, edit((url, q) => q.delete('meeting_opt_in')), false],
    ['personal kind for a project', PROJECT_SCOPE, edit((url, q) => q.set('meeting_scope', 'personal')), false],
    ['a resume handle nobody gave', PROJECT_SCOPE, edit((url, q) => q.set('resume', 'r-1')), false],
    ['an empty resume handle', PROJECT_SCOPE, edit((url, q) => q.set('resume', '')), true],
    ['another host', PROJECT_SCOPE, edit((url) => (url.host = 'voice.evil.example')), false],
    ['another path', PROJECT_SCOPE, edit((url) => (url.pathname = '/functions/v1/gemini-live/x')), false],
    ['a user name', PROJECT_SCOPE, edit((url) => (url.username = 'me')), false],
    ['plain ws', PROJECT_SCOPE, (address) => address.replace('wss:', 'ws:'), false],
    ['not an address', PROJECT_SCOPE, () => 'wss://', false],
  ];
  for (const [name, scope, rewrite, accepted] of cases) {
    const world = captureWorld(t, { scope });
    world.rewriteListenUrl = rewrite;
    await world.setUp();
    const ack = await world.dispatch('tarn.recording.start');
    assert.equal(ack.ok, accepted, name);
    if (!accepted) {
      assert.equal(world.snapshot().result.message, 'Original authenticated native listen URL required', name);
      assert.ok(!world.types().includes('start'), `${name}: the native recording never started`);
      assert.equal(world.session().options.isCurrent(), false, name);
    }
  }
});

test('both gates must open within 20 s of the wait', async (t) => {
  const proof = (s) => s.say(readyMessage(PROJECT_SCOPE));
  const setupComplete = (s) => s.say({ type: 'setup_complete' });
  const providerReady = (s) => s.options.onReady();
  const newSocket = (s) => s.open();
  const cases = [
    ['proof and set-up complete', [proof, setupComplete], true],
    ['provider ready, then proof', [providerReady, proof], true],
    ['proof only', [proof], false],
    ['provider only', [setupComplete], false],
    ['proof, then a new socket', [proof, newSocket, providerReady], false],
  ];
  for (const [name, steps, opens] of cases) {
    const { world, session, started } = await waitingStart(t);
    for (const step of steps) await step(session);
    if (opens) {
      assert.equal((await started).ok, true, name);
      assert.equal(world.snapshot().state, 'recording', name);
      continue;
    }
    await world.advance(19999);
    assert.equal(world.snapshot().state, 'starting', name);
    await world.advance(1);
    assert.equal((await started).ok, false, name);
    assert.equal(world.snapshot().state, 'interrupted', name);
    assert.equal(world.snapshot().result.message, 'Meeting authorization timed out', name);
  }
});

test('the server\'s proof must be for this recording, account, resource, organization and scope', async (t) => {
  const cases = [
    ['organization id as a number', { organization_id: 42 }, true],
    ['with a segment', { segment_id: SEGMENT }, true],
    ['no organization', { organization_id: null }, false],
    ['another recording', { session_id: 'other' }, false],
    ['another account', { actor_id: 'actor-2' }, false],
    ['general resource', { resource: { type: 'general', id: null } }, false],
    ['upper-case scope hash', { scope_sha256: 'C0FFEE'.padEnd(64, '0') }, false],
  ];
  for (const [name, change, accepted] of cases) {
    const { world, session } = await waitingStart(t);
    const said = session.say(readyMessage(PROJECT_SCOPE, change));
    if (accepted) await said;
    else await assert.rejects(said, { message: 'Original server recording scope changed' }, name);
    await session.say({ type: 'setup_complete' });
    await world.idle();
    assert.equal(world.snapshot().state, accepted ? 'recording' : 'starting', name);
  }
  const { session } = await waitingStart(t);
  for (const frame of ['not json', '[1]', { type: 'unknown' }]) await session.say(frame);
  await session.options.onMessage({ data: new ArrayBuffer(2) });
});

test('checkpoints are acknowledged once both gates are open, only on the socket they came on', async (t) => {
  const { world, session, started } = await waitingStart(t);
  const first = session.socket;
  await session.say(checkpoint(1));
  session.open();
  for (let sequence = 2; sequence <= 8; sequence += 1) await session.say(checkpoint(sequence));
  await assert.rejects(session.say(checkpoint(9)), { message: 'Meeting checkpoint acknowledgement queue limit' });
  await session.say({ type: 'resumption' });
  for (const change of [{ segment_id: 'seg-1' }, { checkpoint_sha256: 'D'.repeat(64) }, { sequence: 0 }, { sequence: 1.5 }]) {
    await assert.rejects(session.say(checkpoint(11, change)), { message: 'Invalid original meeting checkpoint' });
  }
  assert.deepEqual(session.socket.sent, [], 'nothing before the gates open');
  await session.say(readyMessage(PROJECT_SCOPE, { segment_id: SEGMENT }));
  await session.say({ type: 'setup_complete' });
  assert.equal((await started).ok, true);
  assert.deepEqual(first.sent, [], 'the checkpoint of the replaced socket is dropped');
  assert.deepEqual(session.socket.sent.map((message) => message.type), filled(7, 'meeting_checkpoint_ack'));
  assert.deepEqual(session.socket.sent[0], {
    type: 'meeting_checkpoint_ack', session_id: RECORDING_ID, segment_id: SEGMENT, checkpoint_sha256: 'd'.repeat(64),
  });

  await assert.rejects(session.say(checkpoint(12, { segment_id: 'ab2f1c3e-2a4b-4c5d-8e6f-7a8b9c0d1e2f' })),
    { message: 'Checkpoint belongs to another original segment' });
  assert.equal(world.snapshot().state, 'recording', 'a message for another segment is refused, not ended on');
});

test('a checkpoint of another segment waiting at the gates ends the recording', async (t) => {
  const { world, session, started } = await waitingStart(t);
  await session.say(checkpoint(1));
  await session.say(readyMessage(PROJECT_SCOPE, { segment_id: 'ab2f1c3e-2a4b-4c5d-8e6f-7a8b9c0d1e2f' }));
  await session.say({ type: 'setup_complete' });
  assert.equal((await started).ok, false);
  assert.equal(world.snapshot().result.message, 'Checkpoint belongs to another original segment');
});

test('heartbeats go both ways every 5 s; a server silent for more than 15 s ends the recording', async (t) => {
  const cases = [
    ['silent server', [], 20000],
    ['a beat for another recording does not count', [[10000, { session_id: 'other' }]], 20000],
    ['a beat at 10 s', [[10000, {}]], 30000],
  ];
  for (const [name, beats, endsAt] of cases) {
    const world = captureWorld(t);
    await world.record();
    const session = world.session();
    let now = 0;
    for (const [at, change] of beats) {
      await world.advance(at - now);
      now = at;
      const said = session.say({ type: 'meeting_capture_heartbeat', session_id: RECORDING_ID, ...change });
      if (change.session_id) await assert.rejects(said, { message: 'Heartbeat belongs to another recording' });
      else await said;
    }
    await world.advance(endsAt - 5000 - now, 5000);
    assert.equal(world.snapshot().state, 'recording', name);
    await world.advance(5000, 5000);
    assert.equal(world.snapshot().state, 'interrupted', name);
    assert.equal(world.snapshot().result.message, 'Original server heartbeat expired', name);
    const sent = session.socket.sent.filter((message) => message.type === 'meeting_capture_heartbeat');
    assert.equal(sent.length, endsAt / 5000, name);
    assert.deepEqual(sent[0], { type: 'meeting_capture_heartbeat', session_id: RECORDING_ID });
  }

  // Every tick also runs the owner's heartbeat through the native side.
  const world = captureWorld(t);
  await world.record();
  await world.advance(10000, 5000);
  assert.deepEqual(world.types().filter((type) => type === 'heartbeat'), ['heartbeat', 'heartbeat']);
  assert.equal(world.snapshot().elapsedMs, 10000);

  // While the native start is under way, the tick keeps the allocation alive.
  const starting = captureWorld(t);
  await starting.setUp();
  const { start } = starting.native.answers;
  starting.native.answers.start = HOLD;
  const started = starting.dispatch('tarn.recording.start');
  await starting.idle();
  await starting.advance(10000, 5000);
  assert.equal(starting.snapshot().state, 'starting');
  assert.deepEqual(starting.types().slice(3), ['allocate', 'start', 'heartbeat', 'heartbeat']);
  starting.native.answers.start = start;
  assert.equal((await started).ok, true);

  // A tick notices an account change that no event announced.
  const changed = captureWorld(t);
  await changed.record();
  changed.page.state.allowed = false;
  await changed.advance(5000, 5000);
  assert.equal(changed.snapshot().state, 'interrupted');
  assert.equal(changed.snapshot().result.message, 'Original account or AI preference changed');
});

test('a reconnection closes the gates until the server proves the recording again, within 20 s', async (t) => {
  for (const proves of [false, true]) {
    const world = captureWorld(t);
    await world.record();
    const session = world.session();
    session.ready = false;
    session.options.onState('reconnecting');
    assert.equal(world.snapshot().transportState, 'disconnected');
    if (proves) {
      session.open();
      await session.say(readyMessage(PROJECT_SCOPE));
      await session.say({ type: 'setup_complete' });
    }
    await world.advance(10000, 5000);
    assert.equal(world.snapshot().state, 'recording');
    if (proves) await session.say({ type: 'meeting_capture_heartbeat', session_id: RECORDING_ID });
    await world.advance(10000, 5000);
    assert.equal(world.snapshot().state, proves ? 'recording' : 'interrupted');
    if (!proves) assert.equal(world.snapshot().result.message, 'Meeting authorization timed out');
  }
});

test('gaps of the mixer and of the connection are reported to the server', async (t) => {
  const world = captureWorld(t);
  await world.record();
  const session = world.session();
  world.audio('system', 0, filled(1600, 1));
  world.audio('system', 0.1, filled(6400, 1));
  session.options.onAudioGap();
  assert.deepEqual(session.socket.sent, [
    { type: 'meeting_audio_gap', session_id: RECORDING_ID, reason: 'missing_native_samples' },
    { type: 'meeting_audio_gap', session_id: RECORDING_ID, reason: 'missing_native_samples' },
    { type: 'meeting_audio_gap', session_id: RECORDING_ID, reason: 'existing_transport_buffer_gap' },
  ]);
});

test('after the stop: the server\'s completion is checked, and without one the outcome is unknown after 120 s', async (t) => {
  const complete = {
    type: 'meeting_capture_complete', session_id: RECORDING_ID, source_is_consent: false,
    transcript_sha256: 'e'.repeat(64), outcomes: [{ id: 1 }],
  };
  const cases = [
    ['no consent flag', { source_is_consent: undefined }, null],
    ['consent as the source', { source_is_consent: true }, null],
    ['upper-case transcript hash', { transcript_sha256: 'E'.repeat(64) }, null],
    ['outcomes not a list', { outcomes: {} }, null],
    ['another recording', { session_id: 'other' }, null],
    ['complete', {}, 'pending_reviews'],
    ['partial', { partial: 1 }, 'partial'],
  ];
  for (const [name, change, postProcess] of cases) {
    const world = captureWorld(t);
    await world.record();
    await world.until(world.owner().control({ ...world.binding(), type: 'stop' }));
    const said = world.session().say({ ...complete, ...change });
    if (postProcess) await said;
    else await assert.rejects(said, { message: 'Original recording completion could not be verified' }, name);
    assert.equal(world.snapshot().postProcess, postProcess ?? 'finalizing', name);
  }

  const world = captureWorld(t);
  await world.record();
  await world.until(world.owner().control({ ...world.binding(), type: 'stop' }));
  await world.advance(119000, 7000);
  assert.equal(world.snapshot().postProcess, 'finalizing');
  await world.advance(1000);
  assert.equal(world.snapshot().postProcess, 'unknown');
  assert.equal(world.session().stopped, true);
});

test('an interrupt tells the server while the socket is open, then stops the connection', async (t) => {
  const cases = [
    ['live recording', async () => {}, ['meeting_capture_abort']],
    ['after the stop', (world) => world.until(world.owner().control({ ...world.binding(), type: 'stop' })),
      ['session_end', 'meeting_capture_abort']],
  ];
  for (const [name, before, told] of cases) {
    const world = captureWorld(t);
    await world.record();
    await before(world);
    const session = world.session();
    const stop = session.stop.bind(session);
    let toldAtStop = null;
    session.stop = () => {
      toldAtStop = session.sentTypes();
      stop();
    };
    world.owner().interrupt('Gone');
    await world.idle();
    assert.deepEqual(toldAtStop, told, name);
    assert.deepEqual(session.sentTypes(), told, name);
    assert.equal(world.owner().isActive(), false, name);
  }
});

test('the server\'s error for this recording ends it; an interrupt after the stop tells the server', async (t) => {
  const world = captureWorld(t);
  await world.record();
  const session = world.session();
  await session.say({ type: 'meeting_capture_error', session_id: 'other', message: 'x' });
  assert.equal(world.snapshot().state, 'recording');
  await session.say({ type: 'meeting_capture_error', session_id: RECORDING_ID, message: 'Provider failed' });
  await world.idle();
  const snapshot = world.snapshot();
  assert.equal(snapshot.state, 'interrupted');
  assert.deepEqual(snapshot.result, {
    type: 'meeting_capture_error', session_id: RECORDING_ID, message: 'Provider failed', stop_confirmed: true,
  });

  const other = captureWorld(t);
  await other.record();
  await other.until(other.owner().control({ ...other.binding(), type: 'stop' }));
  other.page.state.allowed = false;
  other.window.dispatchEvent(new Event('quillmar:ai-preference-changed'));
  assert.deepEqual(other.session().sentTypes(), ['session_end', 'meeting_capture_abort']);
  assert.equal(other.session().stopped, true);
});

test('a connection that fails to start, or reports a fatal error, ends the recording with its message', async (t) => {
  const world = captureWorld(t, { serverReady: false });
  await world.setUp();
  const started = world.dispatch('tarn.recording.start');
  await world.idle();
  world.session().options.onFatal(new Error('Listen socket refused'));
  assert.equal((await started).ok, false);
  assert.equal(world.snapshot().result.message, 'Listen socket refused');
  assert.equal(world.session().stopped, true);
});
