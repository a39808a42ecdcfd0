// The geometry bridge inside the main desktop script: the native side's
// presentation and chat frame reach it through the page functions, and its
// reads come back in the page's assistant state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadMainWithGeometry } from './load-page-scripts.mjs';
import { createFakePage } from './fake-page.mjs';

const LIFETIME = '8:1500';
const PILL = { coordinateSpace: 'webview-client-css-pixels', revision: 2, rect: { left: 100, top: 20, width: 350, height: 56 } };

test('a presentation and a chat frame from the native side come back as the pill and the chat layout', () => {
  const page = createFakePage();
  const window = page.window;
  const requests = [];
  window.QxDrawerManager.reserveNativePill = (request) => {
    requests.push(request);
    return { sync: () => request.onLayout(PILL), getLayout: () => PILL, unregister() {} };
  };
  loadMainWithGeometry(window);
  assert.equal(window.__quillmarTarnNativeRead().nativeLayout, null, 'nothing before a presentation');

  const presentation = { version: 1, revision: 1, windowLifetime: LIFETIME, mainFront: true, nativeVisible: true };
  assert.equal(window.__quillmarTarnNativePresentation(presentation), true);
  assert.equal(window.__quillmarTarnNativePresentation(presentation), false, 'the same revision again');
  const state = window.__quillmarTarnNativeRead();
  assert.deepEqual(state.nativeLayout, {
    version: 1, kind: 'shortcut', actorId: 'actor-1', sessionId: null, controllerEpoch: null, windowLifetime: LIFETIME,
    receipt: PILL,
  });
  assert.equal(requests[0].isPresented(), true);

  const managedHost = {
    version: 1, canvasId: '24:219:1872:797:1.5', maximumViewport: { width: 1248, height: 531.5 }, baseWidth: 420,
    currentRect: { left: 828, top: 0, width: 420, height: 531.5 }, acceptedRevision: 0,
  };
  const frame = { version: 1, active: true, kind: 'chat', windowLifetime: LIFETIME, frameEpoch: 3, frameId: 'native:1', managedHost };
  assert.equal(window.__quillmarTarnNativeFrame({ ...frame, managedHost: { ...managedHost, canvasId: '' } }), false);
  assert.equal(window.__quillmarTarnNativeFrame(frame), true);
  assert.equal(window.QxTarnDesktop.nativeManagedHost.budget().canvasId, '24:219:1872:797:1.5');

  const layoutRequest = {
    version: 1, coordinateSpace: 'native-monitor-canvas-css-pixels', windowLifetime: LIFETIME, frameEpoch: 3,
    frameId: 'native:1', canvasId: '24:219:1872:797:1.5', revision: 1, hasChildren: false,
    rect: { left: 828, top: 0, width: 420, height: 500 },
  };
  window.QxDrawerManager.nativeHostLayoutRequest = () => layoutRequest;
  assert.deepEqual(window.__quillmarTarnNativeRead().nativeChatLayout, { ...layoutRequest, actorId: 'actor-1' });

  // The inactive frame ends the chat layout.
  assert.equal(window.__quillmarTarnNativeFrame({ version: 1, active: false, windowLifetime: LIFETIME }), true);
  assert.equal(window.__quillmarTarnNativeRead().nativeChatLayout, null);
  page.hide();
});
