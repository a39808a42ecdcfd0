// The desktop session's command side: form and age checks, de-duplication,
// the serial queue with its stop commands, and what each command asks of its
// ports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from './load-page-scripts.mjs';
import { ACTOR, CALL_ID, RECORDING_ID, deferred, rawCall, rawRecording, settle } from './fake-page.mjs';
import { sessionWorld } from './session-world.mjs';

const NOW = 1_700_000_000_000;
const REFUSED = 'Press the Tarn shortcut or control again.';

const command = (name, extra = {}) => ({
  version: 1, id: `native:${name.replaceAll('.', '-')}`, at: Date.now(), command: name, explicitUserGesture: true, ...extra,
});

// A session whose ports record their calls; `world` changes what they see.
function commandWorld(overrides = {}) {
  const calls = [];
  const record = (name, answer) => async (...args) => {
    calls.push([name, ...args]);
    return typeof answer === 'function' ? answer(...args) : answer;
  };
  const names = ['show', 'openChat', 'openSearchFallback', 'openFilesFallback', 'openApprovals', 'openRecordingSetup',
    'assertPersonalAI'];
  const ports = Object.fromEntries(names.map((name) => [name, record(name)]));
  let world;
  const voiceControl = (type) => record(`voice.${type}`);
  const built = sessionWorld({
    ...ports,
    voice: {
      snapshot: () => world.call,
      isActive: () => world.live,
      desktopVersion: () => 1,
      show: voiceControl('show'), mute: voiceControl('mute'), pause: voiceControl('pause'),
      resume: voiceControl('resume'), end: voiceControl('end'),
    },
    meeting: {
      snapshot: () => world.recording,
      isActive: () => world.ownerActive,
      control: record('meeting.control'),
    },
    ...overrides(record, () => world),
  });
  world = built.world;
  return { ...built, calls, named: (name) => calls.filter((entry) => entry[0] === name) };
}
const noOverrides = () => ({});

test('a command passes only in its exact form and within its age', async (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: NOW });
  const cases = [
    ['5000 ms old', { at: NOW - 5000 }, true],
    ['5001 ms old', { at: NOW - 5001 }, false],
    ['1000 ms ahead', { at: NOW + 1000 }, true],
    ['1001 ms ahead', { at: NOW + 1001 }, false],
    ['a fraction of a ms', { at: NOW + 0.5 }, false],
    ['at as text', { at: String(NOW) }, false],
    ['id of 100 characters', { id: 'a'.repeat(100) }, true],
    ['id of 101 characters', { id: 'a'.repeat(101) }, false],
    ['id with a space', { id: 'native 1' }, false],
    ['id with a dot', { id: 'native.1' }, false],
    ['empty id', { id: '' }, false],
    ['id as a number', { id: 7 }, false],
    ['every id character', { id: 'Az09:_-' }, true],
    ['an extra key', { source: 'overlay' }, false],
    ['no gesture', { explicitUserGesture: undefined }, false],
    ['gesture as text', { explicitUserGesture: 'true' }, false],
    ['version as text', { version: '1' }, false],
    ['version 2', { version: 2 }, false],
    ['unknown command', { command: 'tarn.voice.unmute' }, false],
    ['the optional targets', { sessionId: 5, controllerEpoch: 'any' }, true],
  ];
  for (const [name, change, accepted] of cases) {
    const { session, calls } = commandWorld(noOverrides);
    const input = { ...command('tarn.show'), ...change };
    for (const [key, value] of Object.entries(change)) if (value === undefined) delete input[key];
    const outcome = await session.command(input).then(() => 'accepted', (error) => error);
    if (accepted) {
      assert.equal(outcome, 'accepted', name);
      assert.equal(calls.length, 1, name);
    } else {
      assert.equal(outcome.message, REFUSED, name);
      assert.equal(outcome.code, undefined, name);
      assert.deepEqual(calls, [], `${name}: no port ran`);
    }
  }
  const { session } = commandWorld(noOverrides);
  for (const input of [{ ...command('tarn.show'), extra: () => {} }, Symbol('x')]) {
    await assert.rejects(session.command(input), { message: 'Invalid desktop command' });
  }
  for (const input of [null, 'tarn.show', ['tarn.show'], 42]) {
    await assert.rejects(session.command(input), { message: REFUSED });
  }
});

test('a repeated id runs once and every caller sees its outcome', async () => {
  const gate = deferred();
  const { session, named } = commandWorld((record) => ({ show: record('show', () => gate.promise) }));
  const first = session.command(command('tarn.show'));
  const second = session.command(command('tarn.show'));
  assert.equal(second, first);
  gate.reject(new Error('Navigation failed.'));
  await assert.rejects(first, { message: 'Navigation failed.' });
  await assert.rejects(second, { message: 'Navigation failed.' });
  assert.equal(named('show').length, 1);
});

test('the seen table holds 64 commands until they settle and age out', async (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: NOW });
  const busy = { message: 'Tarn is busy. Wait for the current control to finish.' };
  const gate = deferred();
  const { session, named } = commandWorld((record) => ({ openRecordingSetup: record('openRecordingSetup', () => gate.promise) }));
  const fill = (from, count) => {
    const runs = [];
    for (let i = from; i < from + count; i += 1) runs.push(session.command(command('tarn.show', { id: `native:${i}` })));
    return runs;
  };
  // Unsettled commands count however old they are.
  const waiting = [session.command(command('tarn.recording.setup')), ...fill(1, 63)];
  await assert.rejects(session.command(command('tarn.show', { id: 'native:64' })), busy);
  t.mock.timers.tick(5001);
  await assert.rejects(session.command(command('tarn.show', { id: 'native:65' })), busy);
  gate.resolve();
  await Promise.allSettled(waiting);
  assert.equal(named('show').length, 0, 'the queued ones had expired');

  // Settled commands count until they are more than 5 s old.
  await Promise.all(fill(100, 64));
  await assert.rejects(session.command(command('tarn.show', { id: 'native:200' })), busy);
  t.mock.timers.tick(5001);
  await session.command(command('tarn.show', { id: 'native:201' }));
  // The id of an aged-out command runs again.
  await session.command(command('tarn.show', { id: 'native:100' }));
  assert.equal(named('show').length, 66);
});

test('stop commands pass a waiting queue; the others wait their turn', async () => {
  const gate = deferred();
  const { world, session, calls } = commandWorld((record) => ({ openRecordingSetup: record('openRecordingSetup', () => gate.promise) }));
  const setup = session.command(command('tarn.recording.setup'));
  const shown = session.command(command('tarn.show'));
  await settle();
  world.call = rawCall();
  world.live = true;
  await session.command(command('tarn.voice.end', { sessionId: CALL_ID, controllerEpoch: 3 }));
  assert.deepEqual(calls.map((entry) => entry[0]), ['openRecordingSetup', 'voice.end']);

  world.call = null;
  world.live = false;
  world.recording = rawRecording();
  await session.command(command('tarn.recording.stop', { sessionId: RECORDING_ID }));
  assert.deepEqual(calls.map((entry) => entry[0]), ['openRecordingSetup', 'voice.end', 'meeting.control']);

  gate.resolve();
  await Promise.all([setup, shown]);
  assert.deepEqual(calls.map((entry) => entry[0]), ['openRecordingSetup', 'voice.end', 'meeting.control', 'show']);
});

test('a command that waited in the queue beyond its age fails before it acts, and the queue goes on', async (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: NOW });
  const gate = deferred();
  const { session, named } = commandWorld((record) => ({ openRecordingSetup: record('openRecordingSetup', () => gate.promise) }));
  const setup = session.command(command('tarn.recording.setup'));
  const late = session.command(command('tarn.show', { id: 'native:late' }));
  await settle();
  assert.equal(named('openRecordingSetup').length, 1);
  t.mock.timers.tick(5001);
  const fresh = session.command(command('tarn.show', { id: 'native:fresh' }));
  gate.reject(new Error('Setup closed.'));
  await assert.rejects(setup, { message: 'Setup closed.' });
  await assert.rejects(late, { code: 'INTENT_EXPIRED', message: REFUSED });
  await fresh;
  assert.equal(named('show').length, 1);
});

test('an account change during a wait fails the command with the account text', async () => {
  let switchOwner;
  const { world, session, calls } = commandWorld(() => ({
    verifyOwner: async () => switchOwner?.(),
  }));
  switchOwner = () => {
    world.owner = { actorId: ACTOR };
  };
  await assert.rejects(session.command(command('tarn.show')), { code: 'OWNER_CHANGED', message: 'Account changed. Reopen Tarn.' });
  switchOwner = null;
  world.owner = null;
  await assert.rejects(session.command(command('tarn.show', { id: 'native:2' })), { code: 'OWNER_CHANGED' });
  assert.deepEqual(calls, []);
});

test('voice controls act on the checked call and check the preference before adding audio', async () => {
  const cases = [
    ['mute, microphone on', 'tarn.voice.mute', { muted: false }, {}, ['voice.mute']],
    ['mute, microphone off', 'tarn.voice.mute', { muted: true }, {}, ['assertPersonalAI', 'voice.mute']],
    ['resume', 'tarn.voice.resume', {}, {}, ['assertPersonalAI', 'voice.resume']],
    ['pause', 'tarn.voice.pause', {}, {}, ['voice.pause']],
    ['a call without an id', 'tarn.voice.show', { sessionId: null }, { sessionId: undefined }, ['voice.show']],
    ['another call', 'tarn.voice.end', {}, { sessionId: '00000000-0000-4000-8000-000000000000' }, 'call'],
    ['another epoch', 'tarn.voice.end', {}, { controllerEpoch: 4 }, 'call'],
    ['no epoch', 'tarn.voice.end', {}, { controllerEpoch: undefined }, 'call'],
    ['another account', 'tarn.voice.end', { actorId: 'other' }, {}, 'call'],
  ];
  for (const [name, id, call, change, expected] of cases) {
    const { world, session, calls } = commandWorld(noOverrides);
    world.call = rawCall(call);
    world.live = true;
    const input = command(id, { sessionId: CALL_ID, controllerEpoch: 3, ...change });
    for (const [key, value] of Object.entries(change)) if (value === undefined) delete input[key];
    const outcome = await session.command(input).then(() => null, (error) => error);
    if (expected === 'call') {
      assert.equal(outcome?.code, 'SESSION_CHANGED', name);
      assert.equal(outcome.message, 'The original Tarn call changed. Reopen its controls.');
      assert.deepEqual(calls, [], name);
      continue;
    }
    assert.equal(outcome, null, name);
    assert.deepEqual(calls.map((entry) => entry[0]), expected, name);
    const control = calls.at(-1);
    assert.equal(control[1], world.owner);
    assert.deepEqual(control[2], { sessionId: call.sessionId === null ? null : CALL_ID, controllerEpoch: 3 }, name);
  }
});

test('the chat and voice entries fall back when personal AI is off', async () => {
  const blocked = [];
  const { TarnDesktopSession } = loadModules({ qxAiVoiceBlocked: () => blocked.push('asked') });
  const owner = { actorId: ACTOR };
  const ports = (allowed, calls) => ({
    owner: () => owner, isCurrent: () => true, verifyOwner: async () => {},
    personalAIAllowed: () => allowed,
    ...Object.fromEntries(['openChat', 'openSearchFallback', 'openFilesFallback'].map((name) => [name, async () => calls.push(name)])),
  });
  const cases = [
    ['tarn.chat.open', false, ['openSearchFallback'], null],
    ['tarn.chat.open', true, ['openChat'], null],
    ['tarn.chat.open', undefined, ['openChat'], null],
    ['tarn.voice.open', false, ['openFilesFallback'], null],
    ['tarn.voice.open', true, [], 'VOICE_COMING_SOON'],
  ];
  for (const [id, allowed, expected, code] of cases) {
    const calls = [];
    const session = new TarnDesktopSession(ports(allowed, calls));
    const outcome = await session.command(command(id)).then(() => null, (error) => error);
    assert.equal(outcome?.code ?? null, code, `${id} ${allowed}`);
    assert.deepEqual(calls, expected, `${id} ${allowed}`);
  }
  assert.deepEqual(blocked, ['asked']);
});

test('a meeting recording starts only from the unchanged reviewed setup', async () => {
  const scope = { actorId: ACTOR, organizationId: null, projectId: 'p-1', resourceId: 'p-1' };
  const setup = { version: 1, scope };
  const world = (change = {}) => commandWorld((record, current) => ({
    recordingSetup: async () => setup,
    isRecordingSetupCurrent: (given, owner) => given === setup && owner === current().owner && (change.current ?? true),
    assertPersonalAI: record('assertPersonalAI', change.duringPreference),
    ...change.ports,
  }));

  const started = world();
  await started.session.command(command('tarn.recording.start'));
  const [, request, context] = started.named('meeting.control')[0];
  assert.deepEqual(request, { version: 1, type: 'start', scope, explicitUserGesture: true });
  assert.notEqual(request.scope, scope, 'the kept scope is a copy');
  assert.deepEqual(context, { nativeIntentId: 'native:tarn-recording-start' });

  const cases = [
    ['project changed during the preference check', { duringPreference: () => (scope.projectId = 'p-2') },
      'SETUP_CHANGED', 'The selected recording project changed. Choose it again.'],
    ['setup no longer current', { current: false }, 'SETUP_CHANGED', 'Choose the meeting and project again before recording.'],
    ['no setup', { ports: { recordingSetup: async () => null } }, 'SETUP_CHANGED', 'Choose the meeting and project again before recording.'],
  ];
  for (const [name, change, code, message] of cases) {
    scope.projectId = 'p-1';
    const { session, named } = world(change);
    await assert.rejects(session.command(command('tarn.recording.start')), { code, message }, name);
    assert.deepEqual(named('meeting.control'), [], name);
  }

  const busy = world();
  busy.world.call = rawCall();
  await assert.rejects(busy.session.command(command('tarn.recording.start')),
    { code: 'AUDIO_OWNER_BUSY', message: 'End the Tarn call before starting a meeting recording.' });
  const unavailable = world();
  unavailable.world.server = {};
  await assert.rejects(unavailable.session.command(command('tarn.recording.start')),
    { code: 'RECORDING_UNAVAILABLE', message: 'Meeting recording is not available in this desktop build and workspace yet.' });
});

test('recording controls carry the checked recording; dismissal needs a confirmed stop', async () => {
  const recording = rawRecording({ state: 'paused' });
  const control = async (id, change = {}) => {
    const built = commandWorld(noOverrides);
    built.world.recording = recording;
    Object.assign(built.world, change);
    const outcome = await built.session.command(command(id, { sessionId: RECORDING_ID })).then(() => null, (error) => error);
    return { ...built, outcome };
  };
  const paused = await control('tarn.recording.pause');
  assert.deepEqual(paused.named('meeting.control')[0].slice(1),
    [{ version: 1, type: 'pause', sessionId: RECORDING_ID, scope: recording.scope }]);
  const resumed = await control('tarn.recording.resume');
  assert.deepEqual(resumed.calls.map((entry) => entry[0]), ['assertPersonalAI', 'meeting.control']);
  assert.deepEqual(resumed.named('meeting.control')[0].slice(1), [
    { version: 1, type: 'resume', sessionId: RECORDING_ID, scope: recording.scope, explicitUserGesture: true },
    { nativeIntentId: 'native:tarn-recording-resume' },
  ]);
  const other = await control('tarn.recording.stop', { recording: rawRecording({ sessionId: CALL_ID }) });
  assert.equal(other.outcome.message, 'The original recording changed. Reopen its controls.');
  const capabilityGone = await control('tarn.recording.resume', { server: {} });
  assert.equal(capabilityGone.outcome.message, 'Recording capability changed. Reopen the meeting setup.');

  const still = await control('tarn.recording.dismiss', { recording: rawRecording({ state: 'failed' }), ownerActive: true });
  assert.equal(still.outcome.code, 'STOP_UNCONFIRMED');
  const done = await control('tarn.recording.dismiss', { recording: rawRecording({ state: 'failed' }), ownerActive: false });
  assert.equal(done.outcome, null);
  assert.equal(done.session.snapshot().meeting, null);
  assert.deepEqual(done.named('meeting.control'), []);
});
