// The chat panel's canvas: the projection of the layout manager's result into
// the native window, the chat NativeFrame's budget, and the layout request the
// managed host reads back for the native side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadGeometry } from './load-page-scripts.mjs';

const LIFETIME = '8:1500';
const CANVAS_ID = '24:219:1872:797:1.5';

const block = (overrides = {}) => ({
  version: 1,
  canvasId: CANVAS_ID,
  maximumViewport: { width: 1248, height: 531.3333333333334 },
  baseWidth: 420,
  currentRect: { left: 828, top: 0, width: 420, height: 531.3333333333334 },
  acceptedRevision: 0,
  ...overrides,
});

const chatFrame = (overrides = {}) => ({
  version: 1, active: true, kind: 'chat', windowLifetime: LIFETIME, frameEpoch: 5, frameId: 'native:3',
  managedHost: block(), ...overrides,
});

const budgetFor = (width, height) => ({ version: 1, maximumViewport: { width, height } });

test('the projection crops the one layout result to its items plus an edge and moves it into that frame', () => {
  const { projectTarnManagedHost } = loadGeometry();
  const seen = [];
  const panels = [{ id: 'chat', left: 100, top: 40, width: 120, height: 56, right: 780 }];
  const pills = [{ id: 'pill', left: 250, top: 60, width: 50, height: 36 }];
  const layout = (inputs) => {
    seen.push(inputs);
    return { panels, pills, bounds: { left: 0, top: 20, right: 1000, bottom: 100 }, mode: 'docked' };
  };
  const given = [{ id: 'chat' }];
  const plan = projectTarnManagedHost(layout, { mode: 'desktop', panels: given, theme: 'dark' }, budgetFor(1000, 800));

  assert.equal(seen.length, 1, 'the layout function runs once');
  assert.deepEqual(seen[0].viewport, { left: 0, top: 0, width: 1000, height: 800 });
  assert.deepEqual(seen[0].panels, given);
  assert.notEqual(seen[0].panels, given, 'a copy of the page\'s list');
  assert.deepEqual(seen[0].pills, []);
  assert.equal(seen[0].theme, 'dark');

  assert.equal(plan.version, 1);
  assert.equal(plan.coordinateSpace, 'native-monitor-canvas-css-pixels');
  assert.deepEqual(plan.frame, { left: 92, top: 32, width: 216, height: 72 });
  assert.deepEqual(plan.result.panels, [{ id: 'chat', left: 8, top: 8, width: 120, height: 56, right: 88 }]);
  assert.deepEqual(plan.result.pills, [{ id: 'pill', left: 158, top: 28, width: 50, height: 36 }]);
  assert.deepEqual(plan.result.bounds, { left: 0, top: 0, right: 216, bottom: 68 });
  assert.equal(plan.result.mode, 'docked');
  assert.equal(Object.isFrozen(plan) && Object.isFrozen(plan.frame), true);
});

test('the crop rounds outwards, takes the given edge and stays on the canvas', () => {
  const { projectTarnManagedHost } = loadGeometry();
  const cases = [
    ['touching the canvas border', [{ left: 0, top: 0, width: 1000, height: 800 }], {}, { left: 0, top: 0, width: 1000, height: 800 }],
    ['fractions round outwards', [{ left: 100.5, top: 40.5, width: 10.2, height: 10.2 }], { edge: 0 },
      { left: 100, top: 40, width: 11, height: 11 }],
    ['a negative edge counts as 0', [{ left: 100, top: 40, width: 10, height: 10 }], { edge: -5 },
      { left: 100, top: 40, width: 10, height: 10 }],
    ['a text edge gives 8', [{ left: 100, top: 40, width: 10, height: 10 }], { edge: '2' },
      { left: 92, top: 32, width: 26, height: 26 }],
    ['the right-hand border', [{ left: 990, top: 790, width: 10, height: 10 }], { edge: 20 },
      { left: 970, top: 770, width: 30, height: 30 }],
  ];
  for (const [name, pills, extra, frame] of cases) {
    const plan = projectTarnManagedHost(() => ({ pills }), { mode: 'desktop', ...extra }, budgetFor(1000, 800));
    assert.deepEqual(plan && plan.frame, frame, name);
  }
});

test('the projection gives nothing for a missing function, another mode, a bad budget or an empty result', () => {
  const { projectTarnManagedHost } = loadGeometry();
  const item = { left: 10, top: 10, width: 10, height: 10 };
  const ok = () => ({ panels: [item] });
  const cases = [
    ['no function', null, { mode: 'desktop' }, budgetFor(1000, 800)],
    ['mobile mode', ok, { mode: 'mobile' }, budgetFor(1000, 800)],
    ['budget version 2', ok, { mode: 'desktop' }, { ...budgetFor(1000, 800), version: 2 }],
    ['canvas width 0', ok, { mode: 'desktop' }, budgetFor(0, 800)],
    ['canvas height NaN', ok, { mode: 'desktop' }, budgetFor(1000, NaN)],
    ['no result', () => null, { mode: 'desktop' }, budgetFor(1000, 800)],
    ['no items', () => ({ panels: [], pills: [] }), { mode: 'desktop' }, budgetFor(1000, 800)],
    ['an item without a size', () => ({ panels: [{ left: 10, top: 10 }] }), { mode: 'desktop' }, budgetFor(1000, 800)],
    ['an item that is no object', () => ({ panels: [item, null] }), { mode: 'desktop' }, budgetFor(1000, 800)],
    ['items beyond the canvas', () => ({ panels: [{ left: 2000, top: 10, width: 10, height: 10 }] }), { mode: 'desktop' },
      budgetFor(1000, 800)],
  ];
  for (const [name, layout, inputs, budget] of cases) {
    assert.equal(projectTarnManagedHost(layout, inputs, budget), null, name);
  }
});

// A managed host in a page whose layout manager answers with the request the test sets.
function world() {
  const account = { actorId: 'actor-1' };
  const state = { signedIn: true, owner: Object.freeze(account), request: null };
  const window = {
    QxDrawerManager: { NATIVE_MANAGED_HOST_VERSION: 1, nativeHostLayoutRequest: () => state.request },
    QxManagedLayout: { version: 1, layout: () => ({ panels: [{ left: 828, top: 0, width: 420, height: 500 }] }) },
  };
  const identity = () => (state.signedIn ? state.owner : null);
  const { createTarnManagedHost } = loadGeometry(window);
  const host = createTarnManagedHost({ identity, current: (original) => Boolean(original) && identity() === original });
  return { host, state, window };
}

const request = (overrides = {}) => ({
  version: 1, coordinateSpace: 'native-monitor-canvas-css-pixels', windowLifetime: LIFETIME, frameEpoch: 5,
  frameId: 'native:3', canvasId: CANVAS_ID, revision: 1, hasChildren: true,
  rect: { left: 828, top: 0, width: 420, height: 500 }, ...overrides,
});

test('a chat NativeFrame is taken only with a well-formed frame and budget', () => {
  const refused = [
    ['version 2', { version: 2 }],
    ['active as text', { active: 'true' }],
    ['no window lifetime', { windowLifetime: 8 }],
    ['frame epoch 0', { frameEpoch: 0 }],
    ['frame epoch 1.5', { frameEpoch: 1.5 }],
    ['empty frame id', { frameId: '' }],
    ['block version 2', { managedHost: block({ version: 2 }) }],
    ['canvas id of 201 characters', { managedHost: block({ canvasId: 'c'.repeat(201) }) }],
    ['empty canvas id', { managedHost: block({ canvasId: '' }) }],
    ['maximum viewport of width 0', { managedHost: block({ maximumViewport: { width: 0, height: 10 } }) }],
    ['infinite maximum viewport', { managedHost: block({ maximumViewport: { width: Infinity, height: 10 } }) }],
    ['base width NaN', { managedHost: block({ baseWidth: NaN }) }],
    ['current rect of width 0', { managedHost: block({ currentRect: { left: 0, top: 0, width: 0, height: 10 } }) }],
    ['current rect left missing', { managedHost: block({ currentRect: { top: 0, width: 10, height: 10 } }) }],
    ['accepted revision -1', { managedHost: block({ acceptedRevision: -1 }) }],
    ['accepted revision 1.5', { managedHost: block({ acceptedRevision: 1.5 }) }],
    ['a null block', { managedHost: null }],
  ];
  for (const [name, change] of refused) {
    const { host } = world();
    assert.equal(host.update(chatFrame(change)), false, name);
    assert.equal(host.budget(), null, name);
  }
  const { host } = world();
  assert.equal(host.update(chatFrame({ managedHost: block({ canvasId: 'c'.repeat(200), currentRect: { left: -2, top: -3, width: 1, height: 1 } }) })), true);
  assert.deepEqual(host.budget(), {
    version: 1, windowLifetime: LIFETIME, frameEpoch: 5, frameId: 'native:3', canvasId: 'c'.repeat(200),
    maximumViewport: { width: 1248, height: 531.3333333333334 }, baseWidth: 420,
    currentRect: { left: -2, top: -3, width: 1, height: 1 }, acceptedRevision: 0,
  });
  assert.equal(Object.isFrozen(host.budget().currentRect), true);
});

test('the budget follows the frame: kept for the same frame, dropped for a new one, an older epoch refused', () => {
  const { host, state } = world();
  assert.equal(host.update(chatFrame()), true);
  assert.equal(host.update(chatFrame({ managedHost: undefined })), true, 'the same frame again without a block');
  assert.equal(host.budget().canvasId, CANVAS_ID);

  assert.equal(host.update(chatFrame({ frameEpoch: 4 })), false, 'an older frame epoch');
  assert.equal(host.budget().frameEpoch, 5);

  assert.equal(host.update(chatFrame({ frameEpoch: 6, frameId: 'native:4', managedHost: undefined })), true);
  assert.equal(host.budget(), null, 'a new frame without a block has no budget');
  assert.equal(host.update(chatFrame({ frameEpoch: 6, frameId: 'native:4' })), true);
  assert.equal(host.budget().frameId, 'native:4');

  // An older epoch of another window lifetime is a new frame.
  assert.equal(host.update(chatFrame({ windowLifetime: '9:1', frameEpoch: 1 })), true);
  assert.equal(host.budget().windowLifetime, '9:1');

  // The owner taken when the frame began must stay current.
  state.owner = Object.freeze({ actorId: 'actor-1' });
  assert.equal(host.budget(), null);

  // An inactive or non-chat frame resets the host.
  const fresh = world();
  fresh.host.update(chatFrame());
  assert.equal(fresh.host.update({ version: 1, active: false, windowLifetime: LIFETIME }), true);
  assert.equal(fresh.host.budget(), null);
  fresh.host.update(chatFrame());
  assert.equal(fresh.host.update(chatFrame({ kind: 'call' })), true);
  assert.equal(fresh.host.budget(), null);
});

test('the read gives the page\'s layout request for this frame and canvas, with the frame owner\'s account', () => {
  const { host, state } = world();
  state.request = request();
  assert.equal(host.read(), null, 'no frame yet');
  host.update(chatFrame());
  const read = host.read();
  assert.deepEqual(read, { ...request(), actorId: 'actor-1' });
  assert.equal(Object.isFrozen(read), true);

  const refused = [
    ['revision 0', { revision: 0 }],
    ['revision 1.5', { revision: 1.5 }],
    ['an older frame id', { frameId: 'native:2' }],
    ['another frame epoch', { frameEpoch: 4 }],
    ['another window lifetime', { windowLifetime: '9:1' }],
    ['another canvas', { canvasId: '16:146:1888:878:1' }],
    ['another coordinate space', { coordinateSpace: 'webview-client-css-pixels' }],
    ['hasChildren missing', { hasChildren: undefined }],
    ['version 2', { version: 2 }],
  ];
  for (const [name, change] of refused) {
    state.request = request(change);
    assert.equal(host.read(), null, name);
  }
  state.request = null;
  assert.equal(host.read(), null, 'no request');
});

test('the read keeps to the layout manager of the frame\'s first read', () => {
  const { host, state, window } = world();
  state.request = request();
  host.update(chatFrame());
  assert.notEqual(host.read(), null);
  const first = window.QxDrawerManager;
  window.QxDrawerManager = { ...first };
  assert.equal(host.read(), null, 'another layout manager object');
  window.QxDrawerManager = first;
  assert.notEqual(host.read(), null);

  // A new frame takes the manager it first sees.
  host.update(chatFrame({ frameEpoch: 6, frameId: 'native:4' }));
  window.QxDrawerManager = { ...first, NATIVE_MANAGED_HOST_VERSION: 2 };
  assert.equal(host.read(), null, 'a manager of another version');
  window.QxDrawerManager = { ...first };
  state.request = request({ frameEpoch: 6, frameId: 'native:4' });
  assert.notEqual(host.read(), null);
});

test('the plan runs the page\'s managed layout on the budget\'s canvas; dispose ends the host for good', () => {
  const { host, window } = world();
  assert.equal(host.plan({ mode: 'desktop' }), null, 'no budget');
  host.update(chatFrame());
  const plan = host.plan({ mode: 'desktop', edge: 0 });
  assert.deepEqual(plan.frame, { left: 828, top: 0, width: 420, height: 500 });
  window.QxManagedLayout = { version: 2, layout: window.QxManagedLayout.layout };
  assert.equal(host.plan({ mode: 'desktop' }), null, 'a managed layout of another version');

  host.dispose();
  assert.equal(host.update(chatFrame()), false);
  assert.equal(host.budget(), null);
  assert.equal(host.read(), null);
  assert.equal(host.plan({ mode: 'desktop' }), null);
});
