// Window `main` as the assistant's side panel in the real client under a real
// window manager: a chat presentation turns it into an undecorated panel kept
// above the others on every desktop, at the right edge of the work area below
// the compact bar; when the page closes the chat it gets its own frame back.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';
import { PAGE_WAITS } from './harness/page_snippets.mjs';
import { mainWindowId, settle, x } from './harness/main_window.mjs';

// The page holds the control's acknowledgement in its own reads and reports
// the chat as open until the test lets it close; each step waits for a page
// of the test's own (404 until the test adds it).
const PAGE = `
  const seen = { frames: [], dispatches: [] };
  let ackId = null;
  let closed = false;
  const read = window.__quillmarTarnNativeRead;
  const takeFrame = window.__quillmarTarnNativeFrame;
  window.__quillmarTarnNativeFrame = (value) => { seen.frames.push(value); return takeFrame(value); };
  window.__quillmarTarnNativeDispatch = (value) => { seen.dispatches.push(value); ackId = value.id; return true; };
  window.__quillmarTarnNativeRead = () => {
    const state = read();
    const extra = { presentation: { ...state.presentation, chatExpanded: !closed } };
    if (ackId) extra.lastAck = { id: ackId, ok: true };
    return { ...state, ...extra };
  };
${PAGE_WAITS}
  (async () => {
    await qmReport('ready', { defined: typeof read === 'function' });
    await allowed('/__present');
    const call = await qmInvoke('tarn_chat_present', {}, 20000);
    await qmReport('presented', { call, frames: seen.frames, dispatches: seen.dispatches });
    await allowed('/__close');
    closed = true;
    const restored = await until(() => seen.frames.some((f) => f.active === false), 20000);
    await qmReport('restored', { restored, frames: seen.frames });
  })();`;

// The panel for a scale of 1: a margin of 16 inside the work area's right
// edge, from 16 below the compact bar (58 + 72 from the top) to 16 above the bottom.
async function expectedPanel() {
  const area = (await x('xprop', ['-root', '_NET_WORKAREA'])).match(/= (\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);
  const [left, top, width, height] = area;
  const panelWidth = Math.min(420, width - 32);
  return { x: left + width - panelWidth - 16, y: top + 146, width: panelWidth, height: height - 146 - 16 };
}

e2eTest('chat_panel', async (t, { app, launch }) => {
  app.page(settings.wwwHost, '/login.html', probePage({ script: PAGE }));
  await app.start();
  const client = launch();

  const ready = await app.waitForReport((r) => r.kind === 'ready', { timeoutMs: 60000, what: 'the trusted page' });
  assert.equal(ready.defined, true, 'the main desktop script runs on the trusted page');
  const id = await mainWindowId(client.pid);
  const before = await settle(id, (w) => w.viewable && w.framed, 'shown with its frame');
  assert.equal(before.above, false);
  assert.equal(before.sticky, false);

  app.page(settings.wwwHost, '/__present', 'go');
  const presented = await app.waitForReport((r) => r.kind === 'presented', { timeoutMs: 30000, what: 'the presentation' });
  assert.equal(presented.call.outcome, 'resolved', JSON.stringify(presented.call));
  const [command] = presented.dispatches;
  assert.equal(command.command, 'tarn.chat.open');
  const [first] = presented.frames;
  assert.deepEqual(Object.keys(first).sort(), ['active', 'frameEpoch', 'frameId', 'kind', 'version', 'windowLifetime']);
  assert.equal(first.active, true);
  assert.equal(first.kind, 'chat');
  assert.equal(first.frameId, command.id);
  assert.equal(first.frameEpoch, 1);

  const panel = await expectedPanel();
  t.diagnostic(`panel ${JSON.stringify(panel)}, saved ${JSON.stringify(before.rect)}`);
  const shown = await settle(id, (w) => w.viewable && !w.framed && w.above && w.sticky &&
    JSON.stringify(w.rect) === JSON.stringify(panel), 'the side panel');
  assert.deepEqual(shown.rect, panel);

  app.page(settings.wwwHost, '/__close', 'go');
  const restored = await app.waitForReport((r) => r.kind === 'restored', { timeoutMs: 30000, what: 'the restore' });
  assert.equal(restored.restored, true, 'an inactive frame reached the page');
  const last = restored.frames.at(-1);
  assert.deepEqual(last, { version: 1, active: false, windowLifetime: first.windowLifetime });
  const managed = restored.frames.filter((f) => f.managedHost);
  assert.ok(managed.every((f) => f.frameEpoch === 1 && f.frameId === command.id), JSON.stringify(managed));

  const back = await settle(id, (w) => w.viewable && w.framed && !w.above && !w.sticky &&
    JSON.stringify(w.rect) === JSON.stringify(before.rect), 'its own frame again');
  assert.deepEqual(back.rect, before.rect);

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
