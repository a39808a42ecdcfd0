// The private copies over the life of the page and of the program, with the
// umask most users have (022): the program's folders are the owner's only; a
// copy left by a killed run is gone at the next start; a reload frees the
// viewer for the new document; SIGTERM removes every copy.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { registerRecordingApp } from './harness/default_app.mjs';
import { previewCall } from './harness/previews.mjs';
import { settings } from './harness/settings.mjs';

const modeOf = (path) => (statSync(path).mode & 0o777).toString(8);

function performScript(requestId) {
  return previewCall(requestId, { name: 'notes.txt', mimeType: 'text/plain', bytes: `copy for ${requestId}\n` });
}

e2eTest('preview_lifetime', async (t, { app, launch }) => {
  const { wwwHost } = settings;
  process.umask(0o022);
  const data = join(process.env.XDG_DATA_HOME, 'io.quillmar.app');
  const previews = join(data, 'file-previews');
  registerRecordingApp({ id: 'qm-test-text', mimeType: 'text/plain' });
  const [killed, first, second] = [randomUUID(), randomUUID(), randomUUID()];
  const report = (kind) => app.waitForReport((r) => r.kind === kind, { timeoutMs: 30000, what: kind });
  const expectPresented = (call, requestId) =>
    assert.deepEqual(call, { outcome: 'resolved', value: { requestId, status: 'presented' } });

  // A run that is killed with its preview still shown.
  app.page(wwwHost, '/login.html', probePage({
    script: `${performScript(killed)}.then((call) => qmReport('killed-run', { call }));`,
  }));
  await app.start();
  let client = launch();
  expectPresented((await report('killed-run')).call, killed);
  await client.kill();
  assert.deepEqual(readdirSync(previews), [killed], 'a killed run cannot remove its copy');

  // The next run: a preview, a reload, and a preview of the new document.
  app.page(wwwHost, '/login.html', probePage({
    script: `(async () => {
      document.cookie = 'signed-in=yes; max-age=3600; secure';
      const reloaded = sessionStorage.getItem('reloaded') === 'yes';
      const call = await (reloaded ? ${performScript(second)} : ${performScript(first)});
      await qmReport(reloaded ? 'after-reload' : 'before-reload', { call });
      if (!reloaded) {
        sessionStorage.setItem('reloaded', 'yes');
        location.reload();
      }
    })();`,
  }));
  client = launch();
  expectPresented((await report('before-reload')).call, first);
  assert.equal(existsSync(join(previews, killed)), false, 'the killed run\'s copy went at the start');
  expectPresented((await report('after-reload')).call, second);
  assert.deepEqual(readdirSync(previews).sort(), [first, second].sort(),
    'the old document\'s copy stays while its application may read it');

  const folders = {
    data,
    'web data (cookies.sqlite\'s folder)': join(data, 'webview'),
    'web cache': join(data, 'webview-cache'),
    config: join(process.env.XDG_CONFIG_HOME, 'io.quillmar.app'),
    previews,
  };
  for (const [what, folder] of Object.entries(folders)) assert.equal(modeOf(folder), '700', what);

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
  assert.deepEqual(readdirSync(previews), [], 'the exit removed every copy');
  assert.ok(existsSync(join(data, 'webview', 'cookies.sqlite')), 'the cookies are kept in the folder checked');
});
