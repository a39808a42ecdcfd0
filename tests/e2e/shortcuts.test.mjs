// The global shortcuts of the real client under the window manager: the page
// learns which ones were registered; Ctrl+/ and Ctrl+Shift+/, typed and held
// while another program's window has the focus, are the client's and never
// reach that window; with the overlay window there (as always after setup)
// they go to the overlay, not to the page (which, with nobody signed in,
// only brings window main forward). A combination another program
// already holds is reported not registered and stays that program's.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 10000 });
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

const SELF_TEST_IDS = [999998, 999999];

// Reports what the page was told, records every request handed to it, and
// hands itself one stale and one fresh request to see the page end act.
const LOGIN_SCRIPT = `
  const toasts = [];
  window.showToast = (message) => toasts.push(message);
  addEventListener('quillmar:desktop-shortcut', (event) => { qmReport('request', { request: event.detail }); });
  qmReport('login', {
    flags: { ...window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ },
    shortcuts: window.__QUILLMAR_TARN_NATIVE__ && window.__QUILLMAR_TARN_NATIVE__.shortcuts,
    installed: window.__qxDesktopAiShortcuts === true,
  }).then(() => {
    window.__quillmarDesktopShortcut({ id: ${SELF_TEST_IDS[1]}, kind: 'search', at: Date.now() - 10000 });
    window.__quillmarDesktopShortcut({ id: ${SELF_TEST_IDS[0]}, kind: 'search', at: Date.now() });
    setTimeout(() => qmReport('page-end', { toasts, pending: window.__quillmarPendingDesktopShortcut }), 500);
  });
`;

// The other program (other_x_client): its lines, waited for with a bound.
function otherProgram(...args) {
  const child = spawn(settings.otherXClient, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) waiter();
  });
  return {
    lines,
    waitForLine(predicate, what, timeoutMs = 20000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = lines.find(predicate);
          if (found === undefined) return;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(found);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`the other program did not print ${what} within ${timeoutMs} ms (it printed: ${lines.join(' | ')})`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    end() {
      child.stdin.end();
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        const timer = setTimeout(() => { child.kill('SIGKILL'); }, 5000);
        child.on('exit', () => { clearTimeout(timer); resolve(); });
      });
    },
  };
}

e2eTest('shortcuts', async (t, { app, launch }) => {
  if (!settings.otherXClient) return skipWhole(t, 'QM_E2E_OTHER_X_CLIENT is not set');
  app.page(settings.wwwHost, '/login.html', probePage({ script: LOGIN_SCRIPT }));
  await app.start();

  // ---- both shortcuts free ----
  let client = launch();
  const login = await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 30000, what: 'the login page' });
  assert.deepEqual(login.flags, { search: true, voice: true });
  assert.deepEqual(login.shortcuts, {
    call: { binding: 'Ctrl+Shift+/', registered: true },
    show: { binding: 'Ctrl+/', registered: true },
  });
  assert.equal(login.installed, true);

  // The page end in the real engine: the stale request is dropped, the fresh
  // one goes to the desktop object, which answers that nobody is signed in.
  const pageEnd = await app.waitForReport((r) => r.kind === 'page-end', { timeoutMs: 15000, what: 'the page end' });
  assert.deepEqual(pageEnd.toasts, ['Account changed. Reopen Tarn.']);
  assert.equal(pageEnd.pending, null);

  const other = otherProgram('window');
  try {
    await other.waitForLine((line) => line === 'focused', 'that its window has the focus');
    await xdotool('key', 'ctrl+slash');
    await xdotool('key', 'ctrl+shift+slash');
    // Held with the server's auto-repeat on.
    await xdotool('keydown', 'ctrl+slash');
    await sleep(1500);
    await xdotool('keyup', 'ctrl+slash');
    // Nobody is signed in, so each press brought window main forward: give
    // the other program its focus back before the plain key.
    await xdotool('search', '--name', '^other program$', 'windowactivate', '--sync');
    await xdotool('key', 'a');
    // Key events reach a client in order: once the focused window has the
    // plain key typed last, it would have had the shortcuts' keys before it.
    // (Ctrl and Shift themselves are its to see.)
    await other.waitForLine((line) => line === 'key a -', 'the plain key');
    const keys = other.lines.filter((line) => line.startsWith('key ') && !/^key (Control|Shift)_[LR] /.test(line));
    assert.deepEqual(keys, ['key a -']);
  } finally {
    await other.end();
  }
  // With window tarn-overlay there the presses go to the overlay: the page
  // is handed nothing.
  await sleep(1000);
  const handed = app.reports.filter((r) => r.kind === 'request' && !SELF_TEST_IDS.includes(r.request.id));
  assert.deepEqual(handed, []);
  assert.doesNotMatch(client.log, /shortcut unavailable/);
  assert.deepEqual(await client.stop(), { code: 0, signal: null });

  // ---- Ctrl+/ held by another program before the client starts ----
  app.reports.length = 0;
  const holder = otherProgram('hold', 'ctrl');
  try {
    await holder.waitForLine((line) => line === 'held', 'that it holds Ctrl+/');
    client = launch();
    const second = await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 30000, what: 'the login page again' });
    assert.deepEqual(second.flags, { search: false, voice: true });
    assert.deepEqual(second.shortcuts, {
      call: { binding: 'Ctrl+Shift+/', registered: true },
      show: { binding: 'Ctrl+/', registered: false },
    });
    await xdotool('key', 'ctrl+slash');
    assert.equal(await holder.waitForLine((line) => line.startsWith('key '), 'the key it holds'), 'key slash ctrl');
    assert.match(client.log, /^Quillmar global quick-search shortcut unavailable$/m);
    assert.doesNotMatch(client.log, /voice shortcut unavailable/);
    assert.deepEqual(await client.stop(), { code: 0, signal: null });
  } finally {
    await holder.end();
  }
});
