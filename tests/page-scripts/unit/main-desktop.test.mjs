// The main desktop script in a fake page: its start-up guard, the native read,
// dispatch with its acknowledgements, frames, the capture exchange and the
// page object it offers the web application.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadMainDesktop } from './load-page-scripts.mjs';
import { ACTOR, CALL_ID, RECORDING_ID, createFakePage, deferred, rawCall, rawRecording, settle } from './fake-page.mjs';

const GENERIC = 'The control was not confirmed. Open Quillmar to check its current state.';
const FULL_CAPTURE = { version: 1, available: true, systemAudio: true, microphone: true };

// Stand-ins for the geometry bridge and the meeting ports; they record what
// the script hands them.
function standIns() {
  const seen = { disposed: [], hostUpdates: [], gestures: [], probes: [], layout: null, requests: [], hostAnswer: true };
  const dispose = (name) => () => seen.disposed.push(name);
  const meetingPorts = {
    version: 1,
    native: {
      capabilities: () => {
        const probe = deferred();
        seen.probes.push(probe);
        return probe.promise;
      },
    },
    openSetup: async () => ({}),
    withGesture: async (id, fn, kind) => {
      seen.gestures.push([id, kind]);
      return fn();
    },
    read: () => seen.requests,
    ack: (value) => value.id === 'capture:1',
    event: () => true,
    dispose: dispose('meeting ports'),
  };
  const functions = {
    createTarnNativeLayout: (ports) => {
      seen.layoutPorts = ports;
      return { update: (value) => value.revision === 1, read: () => seen.layout, dispose: dispose('native layout') };
    },
    createTarnManagedHost: () => ({
      version: 1,
      update: (value) => (seen.hostUpdates.push(value), seen.hostAnswer),
      budget: () => ({ version: 1 }),
      plan: () => null,
      read: () => null,
      dispose: dispose('managed host'),
    }),
    createDesktopMeetingPorts: (ports) => {
      seen.meetingPortsGiven = ports;
      seen.meetingPorts = meetingPorts;
      return meetingPorts;
    },
  };
  return { seen, functions };
}

function boot(change = () => {}, pick = (all) => all) {
  const page = createFakePage();
  change(page);
  const { seen, functions } = standIns();
  loadMainDesktop(page.window, pick(functions));
  return { page, window: page.window, seen };
}

const desktopCommand = (command, extra = {}) => ({ version: 1, id: 'native:1', at: Date.now(), command, ...extra });

test('the script runs only in the desktop app on the product\'s own https origins, once', () => {
  const cases = [
    ['trusted', () => {}, true],
    ['desktop flag as text', (page) => (page.window.__QUILLMAR_DESKTOP__ = 'true'), false],
    ['no capability object', (page) => delete page.window.__QUILLMAR_TARN_NATIVE__, false],
    ['capability version 2', (page) => (page.window.__QUILLMAR_TARN_NATIVE__.version = 2), false],
    ['explicit port', (page) => (page.window.location.origin = 'https://quillmar.example:8443'), false],
    ['plain http', (page) => (page.window.location.origin = 'http://quillmar.example'), false],
    ['www host', (page) => (page.window.location.origin = 'https://www.quillmar.example'), true],
    ['dev host', (page) => (page.window.location.origin = 'https://dev.quillmar.example'), true],
    ['foreign https host', (page) => (page.window.location.origin = 'https://untrusted.example'), false],
    ['subdomain of the product', (page) => (page.window.location.origin = 'https://evil.quillmar.example'), false],
    ['already defined', (page) => (page.window.QxTarnDesktop = 'the page'), false],
  ];
  for (const [name, change, runs] of cases) {
    const { window } = boot(change);
    assert.equal(typeof window.__quillmarTarnNativeRead, runs ? 'function' : 'undefined', name);
    if (name === 'already defined') assert.equal(window.QxTarnDesktop, 'the page');
  }
  // The later modules still being placeholders leaves the script working.
  const { window } = boot(() => {}, () => ({}));
  assert.equal(window.__quillmarTarnNativeRead().nativeLayout, null);
  assert.equal(window.__quillmarTarnNativePresentation({ version: 1 }), false);
});

test('the read gives the page assistant state in its key order', () => {
  const { page, window, seen } = boot();
  page.state.call = rawCall();
  page.state.live = true;
  seen.layout = { version: 1, kind: 'call' };
  seen.requests = [{ id: 'capture:1' }];
  const state = window.__quillmarTarnNativeRead();
  assert.deepEqual(Object.keys(state),
    ['snapshot', 'actorId', 'lastAck', 'commandAcks', 'captureRequests', 'nativeLayout', 'nativeChatLayout', 'presentation']);
  assert.equal(state.actorId, ACTOR);
  assert.equal(state.snapshot.mode, 'tarn_call');
  assert.equal(state.snapshot.call.sessionId, CALL_ID);
  assert.deepEqual(JSON.parse(JSON.stringify(state.captureRequests)), [{ id: 'capture:1' }]);
  assert.deepEqual(state.nativeLayout, { version: 1, kind: 'call' });
  assert.equal(state.nativeChatLayout, null);
  assert.equal(JSON.stringify(state.presentation), '{"chatOpen":false,"chatExpanded":false,"callExpanded":false,"approvalsOpen":false}');

  page.signIn(null);
  const signedOut = window.__quillmarTarnNativeRead();
  assert.equal(signedOut.actorId, null);
  assert.equal(signedOut.snapshot.mode, 'unavailable');
  assert.equal(signedOut.snapshot.reason, 'Open Quillmar and sign in.');
});

test('the presentation reports the chat, the expanded call and the focused approvals', () => {
  const cases = [
    ['chat open and expanded', (page) => Object.assign(page.state, { chatOpen: true, chatExpanded: true }),
      { chatOpen: true, chatExpanded: true }],
    ['call open, no overlay element', (page) => (page.state.voiceOpen = true), { callExpanded: true }],
    ['call open, overlay expanded', (page) => ((page.state.voiceOpen = true), page.document.add('ai-voice-overlay', ['qx-voice-web'])),
      { callExpanded: true }],
    ['call open, overlay as an orb', (page) => ((page.state.voiceOpen = true), page.document.add('ai-voice-overlay', ['qxm-orb'])),
      { callExpanded: false }],
    ['call open, overlay peeking', (page) => ((page.state.voiceOpen = true), page.document.add('ai-voice-overlay', ['qxpd-peek'])),
      { callExpanded: false }],
    ['focused approvals', (page) => page.document.add(null, ['qxt-focused-approvals']), { approvalsOpen: true }],
    ['hub answering truthy values', (page) => Object.assign(page.window.MobileChatHub, { isOpen: () => 1 }), {}],
    ['a throwing hub', (page) => Object.assign(page.window.MobileChatHub, { isOpen: () => { throw new Error('x'); } }), {}],
  ];
  for (const [name, change, expected] of cases) {
    const { page, window } = boot();
    change(page);
    assert.deepEqual({ ...window.__quillmarTarnNativeRead().presentation },
      { chatOpen: false, chatExpanded: false, callExpanded: false, approvalsOpen: false, ...expected }, name);
  }
});

test('after pagehide the read gives the ended form and nothing runs any more', async () => {
  const { page, window, seen } = boot();
  window.__quillmarTarnNativeDispatch(desktopCommand('tarn.show'));
  await settle();
  window.__quillmarTarnNativeRead();
  assert.equal(page.authListenerCount(), 1);
  page.hide();
  page.hide();
  assert.deepEqual(seen.disposed, ['native layout', 'managed host', 'meeting ports']);
  assert.equal(page.authListenerCount(), 0);

  const state = window.__quillmarTarnNativeRead();
  assert.equal(JSON.stringify({ ...state, snapshot: undefined }),
    '{"actorId":null,"lastAck":null,"commandAcks":[],"captureRequests":[],"nativeLayout":null,"nativeChatLayout":null,"presentation":{}}');
  assert.equal(state.snapshot.mode, 'unavailable');
  assert.equal(window.__quillmarTarnNativeDispatch(desktopCommand('tarn.show', { id: 'native:2' })), false);
  await settle();
  assert.equal(page.calls('navigate').length, 1);
  assert.equal(window.__quillmarTarnNativeRead().lastAck, null);
  assert.equal(typeof window.QxTarnDesktop.show, 'function');
});

test('the last 32 acknowledgements are kept, oldest first', async () => {
  const { window } = boot();
  for (let i = 1; i <= 33; i += 1) {
    assert.equal(window.__quillmarTarnNativeDispatch(desktopCommand('tarn.show', { id: `native:${i}` })), true);
  }
  await settle();
  const { lastAck, commandAcks } = window.__quillmarTarnNativeRead();
  assert.equal(commandAcks.length, 32);
  assert.equal(commandAcks[0].id, 'native:2');
  assert.equal(commandAcks[31].id, 'native:33');
  assert.deepEqual({ ...lastAck }, { id: 'native:33', ok: true });
});

test('acknowledgements pass only the listed failure texts on', async () => {
  const cases = [
    ['settled', () => {}, desktopCommand('tarn.show'), { ok: true }],
    ['stale at', () => {}, desktopCommand('tarn.show', { at: Date.now() - 60000 }), { ok: false, message: GENERIC }],
    ['unknown command', () => {}, desktopCommand('tarn.nope'), { ok: false, message: GENERIC }],
    ['extra key', () => {}, desktopCommand('tarn.show', { source: 'x' }), { ok: false, message: GENERIC }],
    ['voice while AI is allowed', () => {}, desktopCommand('tarn.voice.open'), { ok: false, message: GENERIC }],
    ['voice with AI off', (page) => (page.state.allowed = false), desktopCommand('tarn.voice.open'), { ok: true }],
    ['another user at the check', (page) => (page.state.getUser = () => ({ data: { user: { id: 'other' } }, error: null })),
      desktopCommand('tarn.show'), { ok: false, message: 'Account changed. Reopen Tarn.' }],
    ['no native drawer', (page) => delete page.window.QxTarnEntry, desktopCommand('tarn.chat.open'),
      { ok: false, message: 'Reload Quillmar to open the native Tarn drawer.' }],
    ['an id that is no id', () => {}, desktopCommand('tarn.show', { id: 12 }), { id: null, ok: false, message: GENERIC }],
  ];
  for (const [name, change, request, expected] of cases) {
    const { page, window } = boot(change);
    window.__quillmarTarnNativeDispatch(request);
    await settle();
    assert.deepEqual({ ...window.__quillmarTarnNativeRead().lastAck }, { id: 'native:1', ...expected }, name);
    if (name === 'voice with AI off') {
      assert.deepEqual(page.calls('qxOpenDrive'), [['qxOpenDrive', { view: 'files', scope: 'workspace' }]]);
      assert.deepEqual(page.calls('navigate'), [['navigate', 'quillmar-tarn://main']]);
    }
  }
});

test('the same command id dispatched twice runs once and is acknowledged twice', async () => {
  const { page, window } = boot();
  window.__quillmarTarnNativeDispatch(desktopCommand('tarn.show'));
  window.__quillmarTarnNativeDispatch(desktopCommand('tarn.show'));
  await settle();
  const { commandAcks } = window.__quillmarTarnNativeRead();
  assert.deepEqual(commandAcks.map((ack) => ({ ...ack })), [{ id: 'native:1', ok: true }, { id: 'native:1', ok: true }]);
  assert.deepEqual(page.calls('navigate'), [['navigate', 'quillmar-tarn://show']]);
});

test('values of the wrong type or form are refused with false, never by an exception', () => {
  const { window } = boot();
  const hostile = new Proxy({}, {
    get() {
      throw new Error('hostile');
    },
  });
  const functions = ['__quillmarTarnNativePresentation', '__quillmarTarnNativeFrame', '__quillmarTarnCaptureAck',
    '__quillmarTarnCaptureEvent', '__quillmarTarnNativeDispatch'];
  const values = [undefined, null, 'text', 5, true, [], hostile];
  for (const name of functions) {
    values.forEach((value, index) => assert.equal(window[name](value), false, `${name}, value ${index}`));
  }
  for (const value of [{}, { version: '1', windowLifetime: 'w', active: true }, { version: 1, windowLifetime: 5, active: true },
    { version: 1, windowLifetime: 'w', active: 'yes' }]) {
    assert.equal(window.__quillmarTarnNativeFrame(value), false, JSON.stringify(value));
  }
  assert.equal(window.__quillmarTarnNativePresentation({ version: 1, revision: 2 }), false);
  assert.equal(window.__quillmarTarnNativePresentation({ version: 1, revision: 1 }), true);
  assert.equal(window.__quillmarTarnCaptureAck({ id: 'capture:2' }), false);
  assert.equal(window.__quillmarTarnCaptureAck({ id: 'capture:1' }), true);
});

test('native frames: one window lifetime at a time, the chat frame through the managed host', () => {
  const { page, window, seen } = boot();
  const frames = [];
  window.addEventListener('quillmar:tarn-native-frame', () => frames.push('raised'));
  const root = page.document.documentElement;
  const chat = { version: 1, windowLifetime: '42:1700', active: true, kind: 'chat', frameEpoch: 1, frameId: 'f1' };

  assert.equal(window.__quillmarTarnNativeFrame(chat), true);
  assert.equal(root.getAttribute('data-qxt-native-drawer'), 'chat');
  assert.equal(seen.hostUpdates.length, 1);
  assert.equal(window.__quillmarTarnNativeFrame({ ...chat, windowLifetime: '43:1800' }), false, 'another window lifetime');
  assert.equal(window.__quillmarTarnNativeFrame({ ...chat, kind: 'call' }), true);
  assert.equal(root.getAttribute('data-qxt-native-drawer'), null);
  seen.hostAnswer = false;
  assert.equal(window.__quillmarTarnNativeFrame(chat), false, 'the managed host refused it');
  assert.equal(window.__quillmarTarnNativeFrame({ version: 1, windowLifetime: '42:1700', active: false }), true);
  assert.equal(window.__quillmarTarnNativeFrame({ ...chat, windowLifetime: '43:1800', active: false }), true,
    'an inactive frame ends the lifetime check');
  assert.deepEqual(frames, ['raised', 'raised', 'raised', 'raised']);

  const old = boot((fake) => (fake.window.__QUILLMAR_TARN_NATIVE__.managedChatLayoutVersion = 2));
  assert.equal(old.window.__quillmarTarnNativeFrame(chat), true);
  assert.equal(old.seen.hostUpdates.length, 0, 'without the managed layout the host stays as it is');
  assert.equal(old.page.document.documentElement.getAttribute('data-qxt-native-drawer'), 'chat');
});

test('capture capabilities are probed once per owner and a late answer of an old owner is ignored', async () => {
  const { page, window, seen } = boot();
  window.__quillmarTarnNativeRead();
  window.__quillmarTarnNativeRead();
  assert.equal(seen.probes.length, 1);
  seen.probes[0].resolve(FULL_CAPTURE);
  await settle();
  assert.equal(window.__QUILLMAR_TARN_NATIVE__.meetingCapture, true);

  page.replaceClient();
  window.__quillmarTarnNativeRead();
  assert.equal(seen.probes.length, 2, 'another database client is another owner');
  page.replaceClient();
  window.__quillmarTarnNativeRead();
  seen.probes[1].resolve({ ...FULL_CAPTURE, microphone: false });
  await settle();
  assert.equal(window.__QUILLMAR_TARN_NATIVE__.meetingCapture, true, 'the old probe changed nothing');
  seen.probes[2].reject(new Error('no helper'));
  await settle();
  assert.equal(window.__QUILLMAR_TARN_NATIVE__.meetingCapture, false);
});

test('an audio capture event is refused while personal AI is not allowed', () => {
  const { page, window } = boot();
  const audio = { type: 'audio', sessionId: RECORDING_ID };
  assert.equal(window.__quillmarTarnCaptureEvent(audio), true);
  page.state.allowed = false;
  assert.equal(window.__quillmarTarnCaptureEvent(audio), false);
  assert.equal(window.__quillmarTarnCaptureEvent({ type: 'state', sessionId: RECORDING_ID }), true);
});

test('the approval count is read during a call and invalidated by the page events', async () => {
  const { page, window } = boot();
  page.state.call = rawCall();
  page.state.live = true;
  window.__quillmarTarnNativeRead();
  await settle();
  const [[, options, self]] = page.calls('countReady');
  assert.equal(self, undefined, 'called as a plain function');
  assert.equal(options.db, page.window.db);
  assert.equal(options.actorId, ACTOR);
  assert.equal(options.isCurrent(), true);
  assert.deepEqual({ ...window.__quillmarTarnNativeRead().snapshot.approvals },
    { version: 1, actorId: ACTOR, status: 'ready', count: 4 });

  window.dispatchEvent(new Event('qx:voice-approvals-changed'));
  assert.equal(window.QxTarnDesktop.snapshot().approvals.status, 'unavailable');
  window.__quillmarTarnNativeRead();
  await settle();
  assert.equal(page.calls('countReady').length, 2, 'the next read reads again at once');

  page.fireAuthChange();
  window.__quillmarTarnNativeRead();
  await settle();
  assert.equal(page.calls('countReady').length, 3);

  delete page.window.QxPeekDrawer;
  page.fireAuthChange();
  window.__quillmarTarnNativeRead();
  await settle();
  assert.equal(window.__quillmarTarnNativeRead().snapshot.approvals.status, 'unavailable');
});

test('the page object opens the native chat through the bridge and runs its page commands', async () => {
  const { page, window } = boot();
  const desktop = window.QxTarnDesktop;
  assert.equal(Object.isFrozen(desktop), true);
  assert.equal(Object.isFrozen(desktop.nativeManagedHost), true);
  assert.deepEqual({ ...(await desktop.openChat()) }, { id: 'native:1', ok: true });
  assert.deepEqual(page.calls('invoke'), [['invoke', 'tarn_chat_present', {}]]);
  assert.deepEqual(page.log.map((entry) => entry[0]).filter((name) => name === 'nativeMenuReady' || name === 'invoke'),
    ['nativeMenuReady', 'invoke']);

  await assert.rejects(desktop.openCall(), { message: 'Voice is coming soon. It isn\u2019t available yet.' });
  await desktop.show();
  assert.deepEqual(page.calls('navigate'), [['navigate', 'quillmar-tarn://show']]);

  delete page.window.__quillmarInvoke;
  await assert.rejects(desktop.openChat(), { message: 'Update the Quillmar desktop app to open Tarn.' });
  page.signIn(null);
  await assert.rejects(desktop.openChat(), { message: 'Account changed. Reopen Tarn.' });
});

test('a recording start runs inside the gesture of its command, for the installed capture owner', async () => {
  const scope = { actorId: ACTOR, organizationId: null, projectId: null, resourceId: null };
  const setup = { version: 1, scope };
  const controls = [];
  let installed;
  const { window, seen } = boot((page) => {
    const captureOwner = {
      version: 1,
      capabilities: () => ({ meetingSourcesVersion: 1, verifiedReviewVersion: 1, nativeMeetingResumeVersion: 1, retentionCleanupEnabled: true }),
      snapshot: () => null,
      isActive: () => false,
      reviewedSetup: () => setup,
      isSetupCurrent: (given) => given === setup,
      control: async (command) => controls.push({ command, gestures: seen.gestures.length }),
    };
    page.window.QxMeetingCaptureOwnerFactory = {
      version: 1,
      install: (ports) => {
        installed = ports;
        page.window.QxMeetingCaptureOwner = captureOwner;
        return captureOwner;
      },
    };
  });
  window.__quillmarTarnNativeRead();
  seen.probes[0].resolve(FULL_CAPTURE);
  await settle();
  assert.equal(window.QxTarnDesktop.capabilities().meetingRecording, true);
  for (const port of ['owner', 'isCurrent', 'personalAIAllowed', 'assertPersonalAI', 'sourceViewerVersion', 'openSetup',
    'requestMetadata', 'buildListenUrl', 'Session', 'subscribeAuthorityChange']) {
    assert.equal(typeof installed[port], 'function', port);
  }
  assert.equal(installed.native, seen.meetingPorts.native);
  assert.deepEqual(Object.keys(seen.meetingPortsGiven), ['identity', 'current', 'verify', 'onChange']);

  window.__quillmarTarnNativeDispatch(desktopCommand('tarn.recording.start', { id: 'native:7' }));
  await settle();
  assert.deepEqual({ ...window.__quillmarTarnNativeRead().lastAck }, { id: 'native:7', ok: true });
  assert.deepEqual(seen.gestures, [['native:7', 'start']]);
  assert.deepEqual(controls, [{ command: { version: 1, type: 'start', scope, explicitUserGesture: true }, gestures: 1 }]);
});

test('the capture owner reaches the product server only over https with the account token', async () => {
  let installed;
  const { page, window } = boot((fake) => {
    fake.window.QxMeetingCaptureOwnerFactory = { version: 1, install: (ports) => ((installed = ports), {}) };
  });
  window.__quillmarTarnNativeRead();
  const owner = installed.owner();
  const address = await installed.buildListenUrl(owner, {
    setup: { scope: { projectId: 'p-1', organizationId: '42' } }, sessionId: RECORDING_ID, resumeHandle: 'r-1',
  });
  assert.equal(address, 'wss://voice.quillmar.example/functions/v1/gemini-live?token=token-1&mode=listen&sessionType=other' +
    `&meeting_capture=${RECORDING_ID}&meeting_opt_in=1&meeting_scope=project&projectId=p-1&orgId=42&resume=r-1`);

  assert.deepEqual(await installed.requestMetadata(owner, { action: 'capabilities' }), { acknowledged: true });
  const [[, url, init]] = page.calls('fetch');
  assert.equal(url, 'https://voice.quillmar.example/functions/v1/gemini-live?meeting=1');
  assert.equal(init.method, 'POST');
  assert.deepEqual(init.headers, { Authorization: 'Bearer token-1', 'Content-Type': 'application/json' });
  assert.equal(init.body, '{"action":"capabilities"}');

  const refused = [
    'http://voice.quillmar.example/functions/v1/gemini-live',
    'wss://user:secret@voice.quillmar.example/functions/v1/gemini-live',
    'wss://voice.quillmar.example/functions/v1/other',
  ];
  for (const configured of refused) {
    page.window.QUILLMAR_CONFIG.voiceWebSocketUrl = () => configured;
    await assert.rejects(installed.requestMetadata(owner, {}), { message: 'Meeting sources are still loading.' }, configured);
  }
  assert.equal(page.calls('fetch').length, 1);
  page.signIn('someone-else');
  await assert.rejects(installed.requestMetadata(owner, {}), { message: 'Account changed. Reopen Tarn.' });
});
