// The capture controller alone: its state machine, its refusals and the order
// of its controls, against ports that record what they are asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadCapture } from './load-page-scripts.mjs';
import { ACTOR, RECORDING_ID, deferred } from './fake-page.mjs';

const { MeetingCaptureController } = loadCapture();

const PROJECT = { actorId: ACTOR, organizationId: '42', projectId: 'p-1', resourceId: 'project:p-1' };
const PERSONAL = { actorId: ACTOR, organizationId: null, projectId: null, resourceId: null };

function controllerWorld() {
  const calls = [];
  const world = {
    calls,
    refuse: new Set(), // names of ports that reject
    answers: {
      start: () => ({ sessionId: RECORDING_ID, tracks: ['system', 'microphone'] }),
      heartbeat: () => ({ elapsedMs: 5000, recordedMs: 4000, state: 'recording' }),
    },
  };
  const port = (name) => async (arg) => {
    calls.push(name);
    if (world.refuse.has(name)) throw new Error(`${name} refused`);
    return world.answers[name] ? world.answers[name](arg) : {};
  };
  const nativePort = (name) => port(`native.${name}`);
  world.controller = new MeetingCaptureController({
    authorize: port('authorize'),
    checkRecordingPolicy: port('checkRecordingPolicy'),
    checkPersonalAI: port('checkPersonalAI'),
    checkFunding: port('checkFunding'),
    randomUUID: () => RECORDING_ID,
    now: () => 1700000000000,
    native: {
      start: nativePort('start'),
      pause: nativePort('pause'),
      resume: nativePort('resume'),
      heartbeat: nativePort('heartbeat'),
      stop: nativePort('stop'),
    },
  });
  world.answers['native.start'] = world.answers.start;
  world.answers['native.heartbeat'] = world.answers.heartbeat;
  return world;
}

const start = (scope = PROJECT, extra = {}) => ({ version: 1, type: 'start', scope, explicitUserGesture: true, ...extra });
const command = (type, extra = {}) => ({ version: 1, type, sessionId: RECORDING_ID, scope: PROJECT, ...extra });

async function recording(scope = PROJECT) {
  const world = controllerWorld();
  await world.controller.control(start(scope));
  world.calls.length = 0;
  return world;
}

test('a start checks the authority twice around the native start and publishes starting, then recording', async () => {
  const world = controllerWorld();
  const seen = [];
  world.controller.subscribe((snapshot) => seen.push(snapshot && snapshot.state));
  const snapshot = await world.controller.control(start());
  assert.deepEqual(world.calls, ['authorize', 'checkRecordingPolicy', 'checkPersonalAI', 'checkFunding', 'native.start',
    'authorize', 'checkRecordingPolicy', 'checkPersonalAI', 'checkFunding']);
  assert.deepEqual(seen, [null, 'starting', 'recording']);
  assert.deepEqual(JSON.parse(JSON.stringify(snapshot)), {
    version: 1,
    sessionId: RECORDING_ID,
    mode: 'meeting_recording',
    state: 'recording',
    scope: PROJECT,
    source: { kind: 'system_and_microphone', targetAppId: null, label: 'Computer audio + microphone', identificationConfidence: 'unknown' },
    elapsedMs: 0,
    recordedMs: 0,
    sequence: 1,
    startedAt: 1700000000000,
    sourceRef: { kind: 'meeting_capture', sessionId: RECORDING_ID },
  });
  assert.ok(Object.isFrozen(snapshot.scope) && Object.isFrozen(snapshot.source));
  assert.equal(world.controller.snapshot().state, 'recording');
});

test('a personal scope, or a project scope without an organization, skips the recording policy', async () => {
  for (const scope of [PERSONAL, { ...PROJECT, organizationId: null }]) {
    const world = controllerWorld();
    await world.controller.control(start(scope));
    assert.ok(!world.calls.includes('checkRecordingPolicy'), JSON.stringify(scope));
  }
});

test('a start is refused before any port is called', async () => {
  const SCOPE_RULE = 'Explicit personal or original project scope required';
  const cases = [
    ['protocol version 2', start(PROJECT, { version: 2 }), 'Unsupported capture protocol'],
    ['no gesture', start(PROJECT, { explicitUserGesture: 'true' }), 'Press Start recording'],
    ['personal scope with an organization', start({ ...PERSONAL, organizationId: '7' }), SCOPE_RULE],
    ['extra scope key', start({ ...PROJECT, extra: 1 }), SCOPE_RULE],
    ['project without resource', start({ ...PROJECT, resourceId: null }), SCOPE_RULE],
    ['empty organization', start({ ...PROJECT, organizationId: '' }), SCOPE_RULE],
    ['actor id of 201 characters', start({ ...PROJECT, actorId: 'a'.repeat(201) }), SCOPE_RULE],
  ];
  for (const [name, given, message] of cases) {
    const world = controllerWorld();
    await assert.rejects(world.controller.control(given), { message }, name);
    assert.deepEqual(world.calls, [], name);
    assert.equal(world.controller.snapshot(), null, name);
  }
});

test('a failed native start stops the native side and ends in failed', async () => {
  const cases = [
    ['two system tracks', (world) => (world.answers['native.start'] = () => ({ tracks: ['system', 'system'] })),
      'Both computer and microphone audio are required'],
    ['native start refused', (world) => world.refuse.add('native.start'), 'native.start refused'],
    ['authority lost after the native start', (world) => {
      world.answers['native.start'] = () => {
        world.refuse.add('checkFunding');
        return { tracks: ['microphone', 'system'] };
      };
    }, 'checkFunding refused'],
  ];
  for (const [name, arrange, message] of cases) {
    const world = controllerWorld();
    arrange(world);
    await assert.rejects(world.controller.control(start()), { message }, name);
    assert.equal(world.calls.at(-1), 'native.stop', name);
    const snapshot = world.controller.snapshot();
    assert.equal(snapshot.state, 'failed', name);
    assert.equal(snapshot.reason, message, name);
    assert.equal(snapshot.sequence, 1, name);
  }
});

test('the controls of a running recording, as a table from the state they meet', async () => {
  const interruptedBy = (reason) => ({ state: 'interrupted', reason });
  const cases = [
    // name, arrange, command, expected calls, expected record, failure message
    ['pause', null, command('pause'), ['native.pause'], { state: 'paused', sequence: 2 }],
    ['pause while paused', 'paused', command('pause'), [], { state: 'paused', sequence: 2 }],
    ['resume without gesture', 'paused', command('resume'), [], { state: 'paused', sequence: 2 }, 'Press Resume recording'],
    ['resume while recording', null, command('resume', { explicitUserGesture: true }), [], { state: 'recording' },
      'Press Resume recording'],
    ['resume', 'paused', command('resume', { explicitUserGesture: true }),
      ['authorize', 'checkRecordingPolicy', 'checkPersonalAI', 'checkFunding', 'native.resume'],
      { state: 'recording', sequence: 3 }],
    ['heartbeat', null, command('heartbeat'),
      ['authorize', 'checkRecordingPolicy', 'checkPersonalAI', 'checkFunding', 'native.heartbeat'],
      { state: 'recording', elapsedMs: 5000, recordedMs: 4000, sequence: 2 }],
    ['heartbeat with recorded above elapsed', (w) => (w.answers['native.heartbeat'] = () => ({ elapsedMs: 10, recordedMs: 11 })),
      command('heartbeat'), ['authorize', 'checkRecordingPolicy', 'checkPersonalAI', 'checkFunding', 'native.heartbeat', 'native.stop'],
      { ...interruptedBy('Invalid native capture clock'), elapsedMs: 0, sequence: 2 }, 'Invalid native capture clock'],
    ['heartbeat with a fractional clock', (w) => (w.answers['native.heartbeat'] = () => ({ elapsedMs: 10.5, recordedMs: 1 })),
      command('heartbeat'), null, interruptedBy('Invalid native capture clock'), 'Invalid native capture clock'],
    ['heartbeat saying interrupted', (w) => (w.answers['native.heartbeat'] = () => ({ elapsedMs: 7, recordedMs: 6, state: 'interrupted' })),
      command('heartbeat'), null, { ...interruptedBy('Capture interrupted'), elapsedMs: 7, sequence: 2 }],
    ['heartbeat after the account changed', (w) => w.refuse.add('authorize'), command('heartbeat'), ['authorize', 'native.stop'],
      interruptedBy('Original authority changed'), 'authorize refused'],
    ['stop', null, command('stop'), ['native.stop'], { state: 'stopped', sequence: 2 }],
    ['refused pause', (w) => w.refuse.add('native.pause'), command('pause'), ['native.pause'],
      interruptedBy('native.pause refused'), 'native.pause refused'],
    ['another session', null, command('pause', { sessionId: 'other' }), [], { state: 'recording', sequence: 1 },
      'Original recording session required'],
    ['another scope', null, command('pause', { scope: { ...PROJECT, projectId: 'p-2' } }), [], { state: 'recording' },
      'Original recording session required'],
    ['a broken scope first', null, command('pause', { sessionId: 'other', scope: { actorId: ACTOR } }), [], { state: 'recording' },
      'Explicit personal or original project scope required'],
    ['unknown control', null, command('fetch'), [], { state: 'recording' }, 'Unsupported capture control'],
    ['control after stop', 'stopped', command('resume', { explicitUserGesture: true }), [], { state: 'stopped', sequence: 2 }],
  ];
  for (const [name, arrange, given, calls, expected, message] of cases) {
    const world = await recording();
    if (arrange === 'paused' || arrange === 'stopped') {
      await world.controller.control(command(arrange === 'paused' ? 'pause' : 'stop'));
      world.calls.length = 0;
    } else if (arrange) {
      arrange(world);
    }
    const outcome = world.controller.control(given);
    if (message) await assert.rejects(outcome, { message }, name);
    else await outcome;
    if (calls) assert.deepEqual(world.calls, calls, name);
    const snapshot = world.controller.snapshot();
    for (const [key, value] of Object.entries(expected)) assert.equal(snapshot[key], value, `${name}: ${key}`);
  }
});

test('a second start while recording is refused and changes nothing', async () => {
  const world = await recording();
  const before = world.controller.snapshot();
  await assert.rejects(world.controller.control(start()), { message: 'A recording is already active' });
  assert.deepEqual(world.calls, []);
  assert.deepEqual(world.controller.snapshot(), before);
});

test('controls run one after another on a copy taken when they were given', async () => {
  const world = await recording();
  const held = deferred();
  world.answers['native.pause'] = () => held.promise;
  const pause = command('pause');
  const first = world.controller.control(pause);
  const second = world.controller.control(command('pause', { sessionId: 'other' }));
  const third = world.controller.control(command('stop'));
  pause.type = 'stop';
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(world.calls, ['native.pause'], 'the later controls wait');
  held.resolve({});
  assert.equal((await first).state, 'paused');
  await assert.rejects(second, { message: 'Original recording session required' });
  assert.equal((await third).state, 'stopped', 'a failed control does not stop the next');
  assert.deepEqual(world.calls, ['native.pause', 'native.stop']);
});

test('retire interrupts the record of that session whatever its state, at once', async () => {
  const world = await recording();
  assert.equal(world.controller.retire('other', 'x'), null);
  await world.controller.control(command('stop'));
  const retired = world.controller.retire(RECORDING_ID, 'é'.repeat(400));
  assert.equal(retired.state, 'interrupted');
  assert.equal(retired.reason, 'é'.repeat(300));
  assert.equal(retired.sequence, 3);
  assert.equal(world.controller.retire(RECORDING_ID).reason, 'Recording interrupted');
});
