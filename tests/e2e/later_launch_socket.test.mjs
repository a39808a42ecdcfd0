// Later launches where there is no session bus, against what gets in their
// way: silent peers on the running instance's socket, 300 KB of arguments,
// a running instance that does not answer. Whatever happens, one client runs
// throughout: a later launch hands its link over once, or says on stderr why
// it could not and ends with code 1, and the running instance's open preview
// copy stays where it is.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { registerRecordingApp } from './harness/default_app.mjs';
import { settings } from './harness/settings.mjs';

const run = promisify(execFile);
const NOT_REACHED = 'Quillmar is running already, and this launch did not reach it:';

// Peers that connect and say nothing until the test lets them go.
async function silentPeers(socket, count) {
  const peers = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const peer = createConnection({ path: socket }, () => resolve(peer));
    peer.on('error', reject);
  })));
  for (const peer of peers) peer.on('error', () => {});
  return { end: () => { for (const peer of peers) peer.destroy(); } };
}

async function quillmarWindows() {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Quillmar$'], { timeout: 10000 });
    return stdout.trim().split('\n').filter(Boolean).length;
  } catch {
    return 0;
  }
}

e2eTest('later_launch_socket', async (t, { app, launch, launchAgain }) => {
  const socket = join(process.env.XDG_RUNTIME_DIR, 'io.quillmar.app.instance');
  const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(settings.scratch, 'no-session-bus')}` };
  const name = 'minutes.txt';
  const requestId = randomUUID();
  const payload = {
    contract: 'qx-native-file-viewer-v1', version: 1, requestId, action: 'preview', name,
    mimeType: 'text/plain', base64: Buffer.from('Minutes of the meeting\n').toString('base64'),
  };
  const copy = join(process.env.XDG_DATA_HOME, 'io.quillmar.app', 'file-previews', requestId, name);
  registerRecordingApp({ id: 'qm-test-recorder', mimeType: 'text/plain' });
  // Asked for once: a page loaded again (by a second client) asks for no preview.
  let payloadServed = false;
  app.route('GET', '/preview-payload', (req, res) => {
    res.writeHead(payloadServed ? 404 : 200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    res.end(payloadServed ? '' : JSON.stringify(payload));
    payloadServed = true;
  });
  app.page(settings.wwwHost, '/login.html', probePage({
    script: `window.__quillmarAuthCallback = (link) => qmReport('auth', { link });
      qmReport('ready', {});
      fetch('/preview-payload', { cache: 'no-store' }).then((r) => r.ok ? r.json() : null).then(async (payload) => {
        if (payload) qmReport('presented', { call: await qmInvoke('tarn_file_viewer_perform', { payload }, 20000) });
      });`,
  }));
  await app.start();

  const client = launch({ env });
  const report = (kind) => app.waitForReport((r) => r.kind === kind, { timeoutMs: 30000, what: kind });
  const presented = await report('presented');
  assert.equal(presented.call.outcome, 'resolved', JSON.stringify(presented.call));
  assert.ok(existsSync(copy), 'the preview copy is open');
  const links = (link) => app.reports.filter((r) => r.kind === 'auth' && r.link === link).length;
  const handOver = async (args, what) => {
    const later = launchAgain(args, { env });
    const exit = await later.exited(20000);
    assert.deepEqual(exit, { code: 0, signal: null }, `${what}: ${later.log}`);
  };

  // Eight silent peers hold the socket; a real launch gets through at once.
  const silent = await silentPeers(socket, 8);
  const first = 'quillmar://auth/callback?code=silent-peers';
  try {
    await handOver([first], 'the launch behind silent peers');
    await app.waitForReport(() => links(first) === 1, { timeoutMs: 10000, what: 'the link behind silent peers' });
  } finally {
    silent.end();
  }

  // 300 KB of arguments around one link: only what the instance uses goes to it.
  const second = 'quillmar://auth/callback?code=long-launch';
  const filler = Array.from({ length: 30 }, (_, i) => `--filler-${i}=${'x'.repeat(10000)}`);
  await handOver([...filler.slice(0, 15), second, 'quillmar://auth/callback?code=not-this-one', ...filler.slice(15)],
    'the launch of 300 KB');
  await app.waitForReport(() => links(second) === 1, { timeoutMs: 10000, what: 'the link of the long launch' });

  // A running instance that does not answer: the later launch gives up with
  // its line and code 1, and runs no client of its own.
  process.kill(client.pid, 'SIGSTOP');
  let stalled;
  try {
    stalled = launchAgain([], { env });
    assert.deepEqual(await stalled.exited(30000), { code: 1, signal: null }, stalled.log);
  } finally {
    process.kill(client.pid, 'SIGCONT');
  }
  assert.equal(stalled.log.split(NOT_REACHED).length - 1, 1, stalled.log);
  assert.ok(existsSync(copy), 'the running instance kept its preview copy');

  await new Promise((resolve) => { setTimeout(resolve, 1000); });
  assert.equal(app.reports.filter((r) => r.kind === 'ready').length, 1, 'one client loaded the page');
  assert.equal(await quillmarWindows(), 1, 'one window main');
  assert.equal(links(first) + links(second), 2, 'each link reached the page once');
  assert.equal(links('quillmar://auth/callback?code=not-this-one'), 0);
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
