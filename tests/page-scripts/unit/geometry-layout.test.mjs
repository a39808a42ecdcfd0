// The overlay's pill: which NativePresentation the bridge keeps, when it
// reserves a pill in the page's layout (and for whom), and the NativeLayout it
// reads back for a call, a recording or the ready state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadGeometry } from './load-page-scripts.mjs';

const LIFETIME = '8:1500';
const RECORDING = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const CALL = { mode: 'tarn_call', sessionId: '0f8fad5b-d9cb-469f-a165-70867728950e', controllerEpoch: 3, actorId: 'actor-1' };

const presentation = (overrides = {}) => ({
  version: 1, revision: 1, windowLifetime: LIFETIME, mainFront: true, nativeVisible: true, ...overrides,
});

// A page with a layout manager that places every pill it is given, a voice
// module and a desktop session whose snapshot the test sets.
function world({ capture: initialCapture = { name: 'capture owner' } } = {}) {
  const log = [];
  const state = { mode: 'ready', call: null, meeting: null, signedIn: true, placement: { revision: 1 } };
  const account = Object.freeze({ actorId: 'actor-1' });
  let capture = initialCapture;
  const reservations = [];
  const window = {
    QxDrawerManager: {
      NATIVE_PILL_API_VERSION: 1,
      reserveNativePill(request) {
        log.push(['reserve', request.id]);
        const reservation = {
          request,
          released: false,
          sync() {
            request.onLayout({ ...state.placement, id: request.id });
          },
          getLayout: () => (state.placement ? { ...state.placement, id: request.id } : null),
          unregister() {
            reservation.released = true;
            log.push(['unregister', request.id]);
          },
        };
        reservations.push(reservation);
        return reservation;
      },
    },
    QuillmarVoice: {
      desktopPillLayoutVersion: 1,
      desktopPillLayout(call) {
        log.push(['voicePill', call]);
        return call ? { coordinateSpace: 'webview-client-css-pixels', revision: 9 } : null;
      },
    },
  };
  const identity = () => (state.signedIn ? account : null);
  const windowOwner = Object.freeze({ kind: 'native-tarn-window' });
  const ports = {
    runtime: {
      snapshot: () => ({
        version: 1, mode: state.mode, call: state.call,
        meeting: state.meeting ? { mode: 'meeting_recording', sessionId: state.meeting, actorId: 'actor-1' } : null,
      }),
    },
    identity,
    current: (original) => Boolean(original) && identity() === original,
    meeting: () => capture,
    windowOwner,
  };
  const { createTarnNativeLayout } = loadGeometry(window);
  const layout = createTarnNativeLayout(ports);
  return {
    layout, state, log, reservations, window, windowOwner,
    last: () => reservations.at(-1),
    replaceCapture: () => (capture = { name: 'another capture owner' }),
  };
}

test('a NativePresentation is kept only when well formed and newer within its window lifetime', () => {
  const refused = [
    ['revision 0', { revision: 0 }],
    ['revision 1.5', { revision: 1.5 }],
    ['revision beyond safe integers', { revision: 2 ** 53 }],
    ['lifetime of 101 characters', { windowLifetime: 'a'.repeat(101) }],
    ['lifetime with a space', { windowLifetime: '8 1500' }],
    ['empty lifetime', { windowLifetime: '' }],
    ['mainFront given as 1', { mainFront: 1 }],
    ['nativeVisible missing', { nativeVisible: undefined }],
    ['version 2', { version: 2 }],
  ];
  for (const [name, change] of refused) {
    assert.equal(world().layout.update(presentation(change)), false, name);
  }
  const { layout } = world();
  assert.equal(layout.update(null), false);
  assert.equal(layout.update(presentation({ windowLifetime: 'a'.repeat(100) })), true);
  assert.equal(layout.update(presentation({ windowLifetime: 'A-z_9:0' })), true);
  assert.equal(layout.update(presentation({ windowLifetime: 'A-z_9:0', revision: 1 })), false, 'same revision');
  assert.equal(layout.update(presentation({ windowLifetime: 'A-z_9:0', revision: 2 })), true);
});

test('the ready state reserves one flow pill of 350 by 56 for the window and reads its placement', () => {
  const { layout, last, log, windowOwner, state } = world();
  assert.equal(layout.update(presentation({ revision: 5 })), true);
  const read = layout.read();
  assert.deepEqual(Object.keys(read), ['version', 'kind', 'actorId', 'sessionId', 'controllerEpoch', 'windowLifetime', 'receipt']);
  assert.deepEqual(read, {
    version: 1, kind: 'shortcut', actorId: 'actor-1', sessionId: null, controllerEpoch: null, windowLifetime: LIFETIME,
    receipt: { revision: 1, id: 'tarn-shortcut:8:1500' },
  });
  assert.equal(Object.isFrozen(read), true);
  const { request } = last();
  assert.equal(request.id, 'tarn-shortcut:8:1500');
  assert.equal(request.owner, windowOwner);
  assert.equal(request.placement, 'flow');
  assert.deepEqual([request.width(), request.height()], [350, 56]);
  assert.equal(request.isCurrent(), true);
  assert.equal(request.isPresented(), true);

  // A later read re-syncs the same reservation.
  layout.read();
  assert.equal(log.filter((entry) => entry[0] === 'reserve').length, 1, 'one reservation');

  // Presented follows the latest presentation; current follows the mode.
  layout.update(presentation({ revision: 6, nativeVisible: false }));
  assert.equal(request.isPresented(), false);
  assert.equal(request.isCurrent(), true);
  state.mode = 'conflict';
  assert.equal(request.isCurrent(), false);
});

test('a reservation lives until its id, owner or kind changes', () => {
  const { layout, state, log, reservations, replaceCapture } = world();
  layout.update(presentation());
  layout.read();
  const shortcut = reservations[0];

  // A recording takes the pill over for the capture owner.
  state.mode = 'meeting_recording';
  state.meeting = RECORDING;
  const read = layout.read();
  assert.equal(shortcut.released, true);
  assert.equal(read.kind, 'meeting');
  assert.equal(read.sessionId, RECORDING);
  assert.equal(read.controllerEpoch, null);
  const meeting = reservations[1];
  assert.equal(meeting.request.id, `meeting:${RECORDING}`);
  assert.equal(meeting.request.owner.name, 'capture owner');
  assert.equal(meeting.request.isCurrent(), true);

  // Another capture owner object: the old reservation no longer applies and is replaced.
  replaceCapture();
  assert.equal(meeting.request.isCurrent(), false);
  layout.read();
  assert.equal(meeting.released, true);
  assert.equal(reservations[2].request.owner.name, 'another capture owner');

  // A new window lifetime with a lower revision is accepted and drops the reservation.
  assert.equal(layout.update(presentation({ windowLifetime: '9:1', revision: 1 })), true);
  assert.equal(reservations[2].released, true);
  assert.equal(reservations[2].request.isCurrent(), false);
  layout.read();
  assert.equal(reservations[3].request.id, `meeting:${RECORDING}`);
  assert.deepEqual(log.filter((entry) => entry[0] === 'reserve').map((entry) => entry[1]),
    ['tarn-shortcut:8:1500', `meeting:${RECORDING}`, `meeting:${RECORDING}`, `meeting:${RECORDING}`]);
});

test('during a call the voice module places the pill and no reservation is held', () => {
  const { layout, state, log, reservations } = world();
  layout.update(presentation({ mainFront: false }));
  layout.read();
  state.mode = 'tarn_call';
  state.call = CALL;
  const read = layout.read();
  assert.equal(reservations[0].released, true);
  assert.deepEqual(read, {
    version: 1, kind: 'call', actorId: 'actor-1', sessionId: CALL.sessionId, controllerEpoch: 3, windowLifetime: LIFETIME,
    receipt: { coordinateSpace: 'webview-client-css-pixels', revision: 9 },
  });
  assert.deepEqual(log.at(-1), ['voicePill', { ...CALL, mainFront: false, nativeVisible: true }]);
  layout.read();
  assert.equal(reservations.length, 1, 'no pill reserved while the call is live');

  // Once the call ends, the voice module is told first, then the pill is reserved.
  state.mode = 'ready';
  state.call = null;
  log.length = 0;
  assert.equal(layout.read().kind, 'shortcut');
  assert.deepEqual(log.map((entry) => entry[0]), ['voicePill', 'reserve']);
  assert.equal(log[0][1], null);
});

test('no pill without a presentation, an account, a layout manager or a state that has one', () => {
  const recording = (w) => {
    w.state.mode = 'meeting_recording';
    w.state.meeting = RECORDING;
  };
  const cases = [
    ['no presentation', () => {}, { presented: false }],
    ['signed out', (w) => (w.state.signedIn = false)],
    ['conflict', (w) => (w.state.mode = 'conflict')],
    ['unavailable', (w) => (w.state.mode = 'unavailable')],
    ['recording without a capture owner', recording, { capture: null }],
    ['layout manager of another version', (w) => (w.window.QxDrawerManager.NATIVE_PILL_API_VERSION = 2)],
    ['call without the voice pill version', (w) => {
      w.state.mode = 'tarn_call';
      w.state.call = CALL;
      w.window.QuillmarVoice.desktopPillLayoutVersion = 0;
    }],
    // The reservation is held; the page has not placed the pill yet.
    ['no placement yet', (w) => (w.state.placement = null), { held: 1 }],
  ];
  for (const [name, change, { presented = true, capture, held = 0 } = {}] of cases) {
    const w = world({ capture });
    if (presented) {
      w.layout.update(presentation());
      w.layout.read();
    }
    change(w);
    assert.equal(w.layout.read(), null, name);
    assert.equal(w.reservations.filter((reservation) => !reservation.released).length, held, name);
  }
});

test('dispose releases the reservation and forgets the presentation', () => {
  const { layout, reservations } = world();
  layout.update(presentation());
  layout.read();
  layout.dispose();
  assert.equal(reservations[0].released, true);
  assert.equal(layout.read(), null);
  assert.equal(reservations.length, 1);
});
