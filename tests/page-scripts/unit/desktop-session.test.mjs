// The desktop session's state side: the snapshot it projects from the page's
// call, recording and approval count, and its capabilities.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from './load-page-scripts.mjs';
import { ACTOR, CALL_ID, RECORDING_ID, rawCall, rawRecording } from './fake-page.mjs';
import { NATIVE, SERVER, sessionWorld } from './session-world.mjs';

const { TarnDesktopSession, TARN_DESKTOP_COMMAND_IDS } = loadModules();

const plain = (value) => JSON.parse(JSON.stringify(value));

test('the snapshot mode follows the call, the kept recording and the capture owner', () => {
  const cases = [
    { name: 'call alone', call: rawCall(), mode: 'tarn_call', meeting: false },
    { name: 'call during a recording', call: rawCall(), recording: 'recording', mode: 'conflict', meeting: true },
    { name: 'call during a paused recording', call: rawCall(), recording: 'paused', mode: 'conflict', meeting: true },
    { name: 'call after a failed recording', call: rawCall(), recording: 'failed', active: false, mode: 'tarn_call', meeting: true },
    { name: 'recording alone', recording: 'recording', mode: 'meeting_recording', meeting: true },
    { name: 'failed recording', recording: 'failed', active: false, mode: 'meeting_recording', meeting: true },
    { name: 'stopped, owner still active', recording: 'stopped', active: true, mode: 'ready', meeting: true },
    { name: 'stopped, owner inactive', recording: 'stopped', active: false, mode: 'ready', meeting: false },
    { name: 'nothing', mode: 'ready', meeting: false },
  ];
  for (const c of cases) {
    const { world, session } = sessionWorld();
    world.call = c.call ?? null;
    world.live = Boolean(c.call);
    world.recording = c.recording ? rawRecording({ state: c.recording }) : null;
    world.ownerActive = c.active ?? true;
    const snapshot = session.snapshot();
    assert.equal(snapshot.mode, c.mode, c.name);
    assert.equal(snapshot.meeting !== null, c.meeting, c.name);
  }
});

test('no account and an unreadable call give the unavailable forms', () => {
  const { world, session } = sessionWorld();
  world.owner = null;
  assert.equal(JSON.stringify(session.snapshot()),
    '{"version":1,"sequence":0,"mode":"unavailable","reason":"Open Quillmar and sign in.","call":null,"meeting":null}');

  world.owner = { actorId: ACTOR };
  world.call = rawCall({ actorId: 'someone-else' });
  world.live = true;
  world.recording = rawRecording({ state: 'paused' });
  const snapshot = session.snapshot();
  assert.deepEqual(Object.keys(snapshot), ['version', 'sequence', 'mode', 'reason', 'call', 'meeting', 'capabilities']);
  assert.equal(snapshot.mode, 'unavailable');
  assert.equal(snapshot.reason, 'Open the existing Tarn call in Quillmar to check its account.');
  assert.equal(snapshot.meeting.sessionId, RECORDING_ID);
  assert.equal(snapshot.capabilities.installed, true);
});

test('a call projects with its defaults and limits, in key order', () => {
  const { world, session } = sessionWorld();
  world.call = rawCall({ level: 3, phase: 'singing', startedAt: 0, muted: 'yes', extra: 'dropped' });
  assert.equal(JSON.stringify(session.snapshot().call),
    `{"mode":"tarn_call","sessionId":"${CALL_ID}","controllerEpoch":3,"actorId":"${ACTOR}","connected":true,` +
    '"paused":false,"muted":false,"phase":"connecting","startedAt":null,"level":1}');

  const cases = [
    [{ sessionId: null }, { sessionId: null }],
    [{ sessionId: CALL_ID.toUpperCase() }, { sessionId: CALL_ID.toUpperCase() }],
    [{ sessionId: undefined }, null],
    [{ sessionId: 'not-a-uuid' }, null],
    [{ controllerEpoch: -1 }, null],
    [{ controllerEpoch: 1.5 }, null],
    [{ controllerEpoch: 0 }, { controllerEpoch: 0 }],
    [{ active: 'true' }, null],
    [{ level: Number.NaN }, { level: 0 }],
    [{ level: -2 }, { level: 0 }],
    [{ phase: 'paused' }, { phase: 'paused' }],
  ];
  for (const [raw, expected] of cases) {
    world.call = rawCall(raw);
    const call = session.snapshot().call;
    if (expected === null) assert.equal(call, null, JSON.stringify(raw));
    else for (const [key, value] of Object.entries(expected)) assert.equal(call[key], value, JSON.stringify(raw));
  }
});

test('a recording projects its source, reason and dismissal', () => {
  const { world, session } = sessionWorld();
  world.recording = rawRecording({
    elapsedMs: -1, recordedMs: 2.5,
    source: { identificationConfidence: 'native_selection', targetAppId: 'a'.repeat(250), label: 'b'.repeat(200) },
  });
  const meeting = session.snapshot().meeting;
  assert.deepEqual(plain(meeting.source), {
    kind: 'system_and_microphone', targetAppId: 'a'.repeat(200), label: 'b'.repeat(160), identificationConfidence: 'native_selection',
  });
  assert.equal(meeting.elapsedMs, 0);
  assert.equal(meeting.recordedMs, 0);
  assert.deepEqual(Object.keys(meeting),
    ['mode', 'sessionId', 'actorId', 'state', 'elapsedMs', 'recordedMs', 'source', 'reason', 'canDismiss']);

  world.recording = rawRecording({ state: 'interrupted', source: { identificationConfidence: 'native_selection', targetAppId: '' } });
  world.ownerActive = false;
  const stopped = session.snapshot().meeting;
  assert.equal(stopped.source.label, 'Computer audio + microphone');
  assert.equal(stopped.source.targetAppId, null);
  assert.equal(stopped.reason, 'Recording stopped. Reopen Quillmar to check this recording.');
  assert.equal(stopped.canDismiss, true);
  world.ownerActive = true;
  assert.equal(session.snapshot().meeting.canDismiss, false);

  for (const broken of [{ version: 2 }, { sessionId: 'x' }, { state: 'done' }, { scope: { actorId: 'other' } }, { scope: null }]) {
    world.recording = rawRecording(broken);
    assert.equal(session.snapshot().meeting, null, JSON.stringify(broken));
  }
});

test('the approval count shows only for this account and only when ready and in range', () => {
  const cases = [
    [{ version: 1, actorId: ACTOR, status: 'ready', count: 7, observedAt: 5 }, { version: 1, actorId: ACTOR, status: 'ready', count: 7 }],
    [{ version: 1, actorId: ACTOR, status: 'loading', count: null }, { version: 1, actorId: ACTOR, status: 'unavailable', count: null }],
    [{ version: 1, actorId: ACTOR, status: 'ready', count: 101 }, { version: 1, actorId: ACTOR, status: 'unavailable', count: null }],
    [{ version: 1, actorId: ACTOR, status: 'ready', count: '3' }, { version: 1, actorId: ACTOR, status: 'unavailable', count: null }],
    [{ version: 1, actorId: 'other', status: 'ready', count: 1 }, null],
    [{ version: 2, actorId: ACTOR, status: 'ready', count: 1 }, null],
    ['ready', null],
  ];
  for (const [raw, expected] of cases) {
    const { world, session } = sessionWorld();
    world.approvals = raw;
    assert.deepEqual(plain(session.snapshot().approvals), expected, JSON.stringify(raw));
  }
});

test('the assistant name is cut to 40 and defaults to Tarn', () => {
  for (const [name, expected] of [['n'.repeat(50), 'n'.repeat(40)], ['', 'Tarn'], [undefined, 'Tarn'], [7, 'Tarn'], ['Quill', 'Quill']]) {
    const { world, session } = sessionWorld();
    world.name = name;
    assert.equal(session.snapshot().assistantName, expected, String(name));
  }
});

test('capabilities come from the native object, the preference and the capture owner', () => {
  const { session } = sessionWorld();
  assert.equal(JSON.stringify(session.capabilities()),
    '{"version":1,"installed":true,"persistentOverlay":true,"platform":"windows",' +
    '"shortcuts":{"show":{"binding":"Ctrl+/","registered":true},"call":{"binding":"Ctrl+Shift+/","registered":false}},' +
    '"personalAIAllowed":true,"voiceControlsAvailable":true,"approvalCountVersion":1,"meetingSetupAvailable":true,' +
    `"meetingRecording":true,"commandIds":${JSON.stringify(TARN_DESKTOP_COMMAND_IDS)}}`);

  const cases = [
    [{ native: undefined }, { installed: false, persistentOverlay: false, platform: 'unknown', meetingSetupAvailable: false, meetingRecording: false }],
    [{ native: { ...NATIVE, version: 2 } }, { installed: false, persistentOverlay: false }],
    [{ native: { ...NATIVE, platform: 'linux' } }, { platform: 'unknown' }],
    [{ native: { ...NATIVE, shortcuts: { show: { binding: 'k'.repeat(80), registered: 'true' } } } }, { show: { binding: 'k'.repeat(60), registered: false } }],
    [{ native: { ...NATIVE, meetingCapture: false } }, { meetingSetupAvailable: false, meetingRecording: false }],
    [{ allowed: 'yes' }, { personalAIAllowed: null, meetingSetupAvailable: false, meetingRecording: false }],
    [{ allowed: false }, { personalAIAllowed: false, meetingRecording: false }],
    [{ server: { ...SERVER, retentionCleanupEnabled: 1 } }, { meetingSetupAvailable: true, meetingRecording: false }],
    [{ server: { ...SERVER, nativeMeetingResumeVersion: 0 } }, { meetingRecording: false }],
  ];
  for (const [change, expected] of cases) {
    const { world, session } = sessionWorld();
    Object.assign(world, change);
    const capabilities = session.capabilities();
    for (const [key, value] of Object.entries(expected)) {
      const actual = key === 'show' ? capabilities.shortcuts.show : capabilities[key];
      assert.deepEqual(plain(actual), value, `${JSON.stringify(change)}: ${key}`);
    }
  }
  const { session: bare } = sessionWorld({ openRecordingSetup: undefined, approvals: undefined, voice: undefined });
  const capabilities = bare.capabilities();
  assert.equal(capabilities.meetingSetupAvailable, false);
  assert.equal(capabilities.approvalCountVersion, 0);
  assert.equal(capabilities.voiceControlsAvailable, false);
});

test('broken ports never throw out of the state side, and every result is deep-frozen', () => {
  const boom = () => {
    throw new Error('page failure');
  };
  const { session } = sessionWorld({
    voice: { snapshot: boom, isActive: boom, desktopVersion: boom },
    meeting: { snapshot: () => 'recording', isActive: boom },
    approvals: { snapshot: () => 12 },
    nativeCapabilities: boom,
    meetingCapabilities: () => null,
    personalAIAllowed: boom,
    assistantName: boom,
  });
  const snapshot = session.snapshot();
  assert.equal(snapshot.mode, 'ready');
  assert.equal(snapshot.approvals, null);
  assert.equal(snapshot.capabilities.personalAIAllowed, null);
  assert.equal(session.isMeetingRecordingActive(), false);

  const { world, session: live } = sessionWorld();
  world.call = rawCall();
  world.recording = rawRecording();
  world.approvals = { version: 1, actorId: ACTOR, status: 'ready', count: 1 };
  const frozen = live.snapshot();
  for (const part of [frozen, frozen.call, frozen.meeting, frozen.meeting.source, frozen.approvals, frozen.capabilities,
    frozen.capabilities.shortcuts.show, frozen.capabilities.commandIds]) {
    assert.equal(Object.isFrozen(part), true);
  }
  assert.equal(Object.isFrozen(TARN_DESKTOP_COMMAND_IDS), true);
  assert.equal(TARN_DESKTOP_COMMAND_IDS.length, 15);
});

test('subscribers see every refresh; dispose ends the session and its subscriptions', () => {
  const unsubscribed = [];
  let voiceListener;
  const { world, session } = sessionWorld({
    voice: { snapshot: () => world.call, subscribe: (listener) => ((voiceListener = listener), () => unsubscribed.push('voice')) },
    meeting: { snapshot: () => null, subscribe: () => () => unsubscribed.push('meeting') },
  });
  assert.throws(() => session.subscribe('listener'), { message: 'Snapshot listener required' });

  const seen = [];
  const stop = session.subscribe((snapshot) => seen.push(snapshot.sequence));
  session.subscribe(() => {
    if (seen.length > 1) throw new Error('a broken listener');
  });
  assert.deepEqual(seen, [0]);
  assert.equal(session.refresh().sequence, 1);
  voiceListener();
  assert.deepEqual(seen, [0, 1, 2]);
  assert.equal(session.snapshot().sequence, 2, 'a snapshot never moves the sequence');
  stop();
  session.refresh();
  assert.deepEqual(seen, [0, 1, 2]);

  session.dispose();
  session.dispose();
  assert.deepEqual(unsubscribed, ['voice', 'meeting']);
  assert.equal(session.refresh(), undefined);
  assert.equal(session.snapshot().reason, 'Open Quillmar and sign in.');
});

test('the meeting counts as active by the owner or by the raw state, without an owner check', () => {
  const cases = [
    [true, null, true],
    [false, rawRecording({ state: 'paused', scope: { actorId: 'other' } }), true],
    [false, rawRecording({ state: 'stopped' }), false],
    [undefined, null, false],
  ];
  for (const [active, recording, expected] of cases) {
    const { world, session } = sessionWorld();
    world.owner = null;
    world.ownerActive = active;
    world.recording = recording;
    assert.equal(session.isMeetingRecordingActive(), expected);
  }
});

test('construction needs the three owner ports', () => {
  for (const missing of ['owner', 'verifyOwner', 'isCurrent']) {
    const ports = { owner: () => null, verifyOwner: async () => {}, isCurrent: () => false, [missing]: undefined };
    assert.throws(() => new TarnDesktopSession(ports), { message: 'Original desktop owner ports required' });
  }
  assert.throws(() => new TarnDesktopSession(null), { message: 'Original desktop owner ports required' });
});
