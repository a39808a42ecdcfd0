// Window `main` on a screen smaller than the design minimum: after a chat
// panel it gets its own frame back at its own size, and exit saves a frame
// that fits the work area. At a scale of 2 the page also lays the panel out
// on odd physical pixels, which the toolkit can only reach to a pixel: the
// layout is still accepted. QM_E2E_GDK_SCALE picks the scale (1 by default).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';
import { PAGE_WAITS } from './harness/page_snippets.mjs';
import { mainWindowId, settle, x } from './harness/main_window.mjs';

const scale = Number(process.env.QM_E2E_GDK_SCALE ?? 1);
const ACTOR = 'actor-fit';
// CSS pixels of the canvas that are odd physical pixels at a scale of 2.
const LAYOUT = { left: 40.5, top: 10.5, width: 150.5, height: 150.5 };

const PAGE = `
  const seen = { frames: [] };
  let ackId = null;
  let closed = false;
  let accepted = null;
  const read = window.__quillmarTarnNativeRead;
  const takeFrame = window.__quillmarTarnNativeFrame;
  window.__quillmarTarnNativeFrame = (value) => {
    seen.frames.push(value);
    if (value.managedHost && value.managedHost.acceptedRevision === 1) accepted = value;
    return takeFrame(value);
  };
  window.__quillmarTarnNativeDispatch = (value) => { ackId = value.id; return true; };
  const layoutFor = (frame) => ({
    version: 1, coordinateSpace: 'native-monitor-canvas-css-pixels', windowLifetime: frame.windowLifetime,
    frameEpoch: frame.frameEpoch, frameId: frame.frameId, actorId: ${JSON.stringify(ACTOR)}, revision: 1,
    canvasId: frame.managedHost.canvasId, rect: ${JSON.stringify(LAYOUT)},
  });
  window.__quillmarTarnNativeRead = () => {
    const state = read();
    const extra = { actorId: ${JSON.stringify(ACTOR)}, presentation: { ...state.presentation, chatExpanded: !closed } };
    if (ackId) extra.lastAck = { id: ackId, ok: true };
    const managed = seen.frames.filter((f) => f.active && f.managedHost).at(-1);
    if (managed && !closed) extra.nativeChatLayout = layoutFor(managed);
    return { ...state, ...extra };
  };
${PAGE_WAITS}
  (async () => {
    await qmReport('ready', { ratio: window.devicePixelRatio });
    await allowed('/__present');
    const call = await qmInvoke('tarn_chat_present', {}, 20000);
    const laidOut = await until(() => accepted !== null, 20000);
    await qmReport('presented', { call, laidOut, accepted, frames: seen.frames.slice(-3) });
    await allowed('/__close');
    closed = true;
    const restored = await until(() => seen.frames.some((f) => f.active === false), 20000);
    await qmReport('restored', { restored });
  })();`;

const workArea = async () =>
  (await x('xprop', ['-root', '_NET_WORKAREA'])).match(/= (\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);

// The client area inside the work area (the frame's title bar above it may
// reach the work area's edge).
function fits(rect, [left, top, width, height]) {
  return rect.x >= left && rect.y >= top && rect.x + rect.width <= left + width && rect.y + rect.height <= top + height;
}

e2eTest('chat_panel_fit', async (t, { app, launch }) => {
  app.page(settings.wwwHost, '/login.html', probePage({ script: PAGE }));
  await app.start();
  const client = launch({ env: { GDK_SCALE: String(scale) } });

  const ready = await app.waitForReport((r) => r.kind === 'ready', { timeoutMs: 60000, what: 'the trusted page' });
  assert.equal(ready.ratio, scale);
  const area = await workArea();
  const id = await mainWindowId(client.pid);
  const before = await settle(id, (w) => w.viewable && w.framed, 'shown with its frame');
  t.diagnostic(`scale ${scale}, work area ${area.join(',')}, main ${JSON.stringify(before.rect)}`);
  assert.ok(fits(before.rect, area), 'setup fits window main into the work area');

  app.page(settings.wwwHost, '/__present', 'go');
  const presented = await app.waitForReport((r) => r.kind === 'presented', { timeoutMs: 40000, what: 'the presentation' });
  assert.equal(presented.call.outcome, 'resolved', JSON.stringify(presented.call));
  assert.equal(presented.laidOut, true, `the layout was never accepted: ${JSON.stringify(presented.frames)}`);
  const [cx, cy] = presented.accepted.managedHost.canvasId.split(':').map(Number);
  const wanted = { x: cx + Math.round(LAYOUT.left * scale), y: cy + Math.round(LAYOUT.top * scale),
    width: Math.ceil(LAYOUT.width * scale), height: Math.ceil(LAYOUT.height * scale) };
  const near = (w) => ['x', 'y', 'width', 'height'].every((k) => Math.abs(w.rect[k] - wanted[k]) <= 1);
  const laid = await settle(id, (w) => w.viewable && !w.framed && near(w), `within a pixel of ${JSON.stringify(wanted)}`);
  t.diagnostic(`layout ${JSON.stringify(wanted)}, window ${JSON.stringify(laid.rect)}`);

  app.page(settings.wwwHost, '/__close', 'go');
  const restored = await app.waitForReport((r) => r.kind === 'restored', { timeoutMs: 30000, what: 'the restore' });
  assert.equal(restored.restored, true);
  const back = await settle(id, (w) => w.viewable && w.framed && JSON.stringify(w.rect) === JSON.stringify(before.rect),
    'its own frame again');
  assert.ok(fits(back.rect, area));

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
  const saved = JSON.parse(readFileSync(join(process.env.XDG_CONFIG_HOME, 'io.quillmar.app', '.window-state.json'),
    'utf8')).main;
  t.diagnostic(`saved ${JSON.stringify(saved)}`);
  assert.ok(saved.width <= area[2] && saved.height <= area[3], `the saved frame fits: ${JSON.stringify(saved)}`);
  assert.deepEqual([saved.width, saved.height], [before.rect.width, before.rect.height]);
});
