// The command bridge admits a call only from the top frame of a trusted
// product page, and the permission table decides per page before any handler
// runs. A call that passed the gate reaches the dispatcher, which answers
// "<command> is not available in this build." for commands this build lacks.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const REFUSED = /not allowed/;
const dispatched = (command) => ({ outcome: 'rejected', message: `${command} is not available in this build.` });

// Past the gate: the command's answer, or the dispatcher's for a command this
// build lacks.
function assertAdmitted(record, command, where) {
  if (record.outcome === 'resolved') return;
  assert.deepEqual(record, dispatched(command), where);
}

// From where the page-facing function must be absent or refuse.
function assertShut(record, where) {
  if (record.outcome === 'absent') return;
  assert.equal(record.outcome, 'rejected', `${where}: ${JSON.stringify(record)}`);
  assert.match(record.message, REFUSED, where);
}

const frameScript = `
  qmInvoke('tarn_chat_present', {}).then((call) => qmReport(FRAME_KIND, { call }))
    .then(() => parent.postMessage(FRAME_KIND, '*'));`;

e2eTest('bridge_admission', async (t, { app, launch }) => {
  const { wwwHost, devHost, untrustedHost } = settings;
  const frameSrc = `https://${untrustedHost}/frame.html`;
  const srcdoc = `<script src="/__probe.js"></script><script>const FRAME_KIND = 'srcdoc-frame';${frameScript}</script>`;
  app.page(wwwHost, '/login.html', probePage({
    script: `(async () => {
      const chat = await qmInvoke('tarn_chat_present', {});
      const overlay = await qmInvoke('tarn_overlay_command', { input: {} });
      const viewer = await qmInvoke('tarn_file_viewer_status', {});
      await qmReport('www', { chat, overlay, viewer });
      if (typeof window.__quillmarInvoke !== 'function') return;
      const framesDone = new Promise((resolve) => {
        const pending = new Set(['cross-origin-frame', 'srcdoc-frame']);
        addEventListener('message', (e) => { pending.delete(e.data); if (pending.size === 0) resolve(); });
        setTimeout(resolve, 10000);
      });
      const crossOrigin = document.createElement('iframe');
      crossOrigin.src = ${JSON.stringify(frameSrc)};
      const sameDocument = document.createElement('iframe');
      sameDocument.srcdoc = ${JSON.stringify(srcdoc).replaceAll('</', '<\\/')};
      document.body.append(crossOrigin, sameDocument);
      await framesDone;
      location.assign(${JSON.stringify(`https://${devHost}/dev.html`)});
    })();`,
  }));
  app.page(untrustedHost, '/frame.html', probePage({
    script: `const FRAME_KIND = 'cross-origin-frame';${frameScript}`,
  }));
  app.page(devHost, '/dev.html', probePage({
    script: `qmInvoke('tarn_file_viewer_status', {}).then((viewer) => qmReport('dev', { viewer }))
      .then(() => location.assign(${JSON.stringify(`https://${untrustedHost}/untrusted.html`)}));`,
  }));
  app.page(untrustedHost, '/untrusted.html', probePage({
    script: "qmInvoke('tarn_chat_present', {}).then((call) => qmReport('untrusted', { call }));",
  }));
  await app.start();

  const client = launch();
  const report = (kind) => app.waitForReport((r) => r.kind === kind, { timeoutMs: 30000, what: kind });
  const www = await report('www');
  if (www.invokeType === 'undefined') {
    assert.deepEqual(await client.stop(), { code: 0, signal: null });
    skipWhole(t, 'window.__quillmarInvoke is undefined on the trusted page: the GTK backend has no command bridge yet');
    return;
  }

  assert.equal(www.origin, `https://${wwwHost}`);
  assertAdmitted(www.chat, 'tarn_chat_present', 'tarn_chat_present from www');
  assert.equal(www.overlay.outcome, 'rejected', JSON.stringify(www.overlay));
  assert.match(www.overlay.message, REFUSED);
  assertAdmitted(www.viewer, 'tarn_file_viewer_status', 'tarn_file_viewer_status from www');

  for (const kind of ['cross-origin-frame', 'srcdoc-frame']) {
    const frame = await report(kind);
    assert.equal(frame.topFrame, false, kind);
    assertShut(frame.call, kind);
  }
  assert.equal((await report('cross-origin-frame')).origin, `https://${untrustedHost}`);
  assert.equal((await report('srcdoc-frame')).origin, `https://${wwwHost}`);

  const dev = await report('dev');
  assert.equal(dev.origin, `https://${devHost}`);
  assert.equal(dev.viewer.outcome, 'rejected', JSON.stringify(dev.viewer));
  assert.match(dev.viewer.message, REFUSED);

  const untrusted = await report('untrusted');
  assert.equal(untrusted.origin, `https://${untrustedHost}`);
  assertShut(untrusted.call, 'the untrusted page');

  // A message handler in the page's world would be open to every frame.
  for (const { kind, messageHandlersType } of app.reports) {
    assert.equal(messageHandlersType, 'undefined', `window.webkit.messageHandlers on ${kind}`);
  }

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
