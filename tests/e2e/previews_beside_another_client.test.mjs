// Where no instance can be told apart (no runtime folder of the user's own,
// no session bus), every launch runs a client of its own. A second client's
// start then leaves the first one's preview copy alone: only a launch that
// holds the single instance clears what an earlier run left.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { registerRecordingApp } from './harness/default_app.mjs';
import { previewCall } from './harness/previews.mjs';
import { settings } from './harness/settings.mjs';

e2eTest('previews_beside_another_client', async (t, { app, launch, launchAgain }) => {
  const env = {
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(settings.scratch, 'no-session-bus')}`,
    XDG_RUNTIME_DIR: undefined,
  };
  const requestId = randomUUID();
  const copy = join(process.env.XDG_DATA_HOME, 'io.quillmar.app', 'file-previews', requestId, 'minutes.txt');
  registerRecordingApp({ id: 'qm-test-recorder', mimeType: 'text/plain' });
  // The first client to load the page asks for the preview; the second only says it is there.
  let asked = false;
  app.route('GET', '/first', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    res.end(JSON.stringify(!asked));
    asked = true;
  });
  const call = previewCall(requestId, { name: 'minutes.txt', mimeType: 'text/plain', bytes: 'Minutes\n' });
  app.page(settings.wwwHost, '/login.html', probePage({
    script: `fetch('/first', { cache: 'no-store' }).then((r) => r.json()).then(async (first) => {
        if (first) qmReport('presented', { call: await ${call} });
        else qmReport('second-ready', {});
      });`,
  }));
  await app.start();

  const first = launch({ env });
  const presented = await app.waitForReport((r) => r.kind === 'presented', { timeoutMs: 30000, what: 'the preview' });
  assert.deepEqual(presented.call, { outcome: 'resolved', value: { requestId, status: 'presented' } });
  assert.ok(existsSync(copy), 'the first client\'s copy is there');

  const second = launchAgain([], { env });
  await app.waitForReport((r) => r.kind === 'second-ready', { timeoutMs: 30000, what: 'the second client' });
  assert.equal(second.exit, null, `the second client runs beside the first: ${second.log}`);
  assert.ok(existsSync(copy), 'the second client\'s start left the first one\'s copy alone');

  assert.deepEqual(await second.stop(), { code: 0, signal: null });
  assert.ok(existsSync(copy), 'the second client\'s exit left it too');
  assert.deepEqual(await first.stop(), { code: 0, signal: null });
});
