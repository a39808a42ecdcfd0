// A user's real click on a `target=_top` link to `quillmar-tarn://show` inside
// a cross-origin frame of the trusted page opens nothing; the same click on
// the trusted page's own link opens the overlay.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { READY_ASSISTANT } from './harness/page_snippets.mjs';
import { clickAt, findColor, hexColor, waitForScreen } from './harness/screen.mjs';
import { settings } from './harness/settings.mjs';

const FRAME_COLOR = '#20c040';
const OWN_COLOR = '#2040d0';

e2eTest('frame_private_link', async (t, { app, launch }) => {
  const { wwwHost, untrustedHost } = settings;
  const link = (color) => `<a target="_top" href="quillmar-tarn://show"
    style="display:block;width:100%;height:100%;background:${color}"></a>`;
  app.page(wwwHost, '/login.html', probePage({
    body: `<div style="display:flex;gap:40px;padding:40px">
      <iframe src="https://${untrustedHost}/framed" style="width:300px;height:200px;border:0"></iframe>
      <div style="width:300px;height:200px">${link(OWN_COLOR)}</div></div>`,
    script: `${READY_ASSISTANT} addEventListener('load', () => qmReport('ready', {}));`,
  }));
  app.page(untrustedHost, '/framed', probePage({ body: link(FRAME_COLOR), script: "qmReport('framed', {});" }));
  await app.start();

  const client = launch();
  await app.waitForReport((r) => r.kind === 'ready', { timeoutMs: 60000, what: 'the trusted page' });
  await app.waitForReport((r) => r.kind === 'framed', { timeoutMs: 30000, what: 'the frame' });
  const opened = () => app.reports.filter((r) => r.kind === 'dispatch' && r.command === 'tarn.chat.open').length;
  const centre = (color) => waitForScreen((image) => {
    const { box } = findColor(image, hexColor(color), { minRun: 200 });
    return box && box.bottom - box.top > 100 ? { x: (box.left + box.right) >> 1, y: (box.top + box.bottom) >> 1 } : null;
  }, { timeoutMs: 20000, what: `the link coloured ${color}` });

  const inFrame = await centre(FRAME_COLOR);
  await clickAt(inFrame.x, inFrame.y);
  await new Promise((resolve) => { setTimeout(resolve, 3000); });
  assert.equal(opened(), 0, 'the click in the cross-origin frame opened the overlay');

  const own = await centre(OWN_COLOR);
  await clickAt(own.x, own.y);
  await app.waitForReport((r) => r.kind === 'dispatch' && r.command === 'tarn.chat.open',
    { timeoutMs: 20000, what: 'the overlay opening from the trusted page\'s own link' });
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
