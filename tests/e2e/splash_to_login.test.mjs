// Start-up: the embedded splash, then the product's login page, which sees
// the desktop globals; a page of another host sees them but not the native
// capabilities of the trusted origins.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { waitForScreen } from './harness/screen.mjs';
import { showsSplash } from './harness/views.mjs';
import { settings } from './harness/settings.mjs';

const SPLASH_DELAY_MS = 820;
const DESKTOP_GLOBALS = {
  desktop: true,
  version: '1.0.3',
  bundleId: 'io.quillmar.app',
  loginUrl: settings.loginUrl,
};

function globalsOf(report) {
  const { desktop, version, bundleId, loginUrl } = report;
  return { desktop, version, bundleId, loginUrl };
}

e2eTest('splash_to_login', async (t, { app, launch }) => {
  const elsewhere = `https://${settings.untrustedHost}/elsewhere.html`;
  app.page(settings.wwwHost, '/login.html', probePage({
    color: '#0d9488',
    script: `qmReport('login', { size: [innerWidth, innerHeight] })` +
      `.then(() => location.assign(${JSON.stringify(elsewhere)}));`,
  }));
  app.page(settings.untrustedHost, '/elsewhere.html', probePage({ script: "qmReport('elsewhere');" }));
  await app.start();

  const client = launch();
  const loginReport = app.waitForReport((r) => r.kind === 'login', { timeoutMs: 30000, what: 'the login page' });
  loginReport.catch(() => {});  // awaited below; the screen is watched first
  await waitForScreen(showsSplash, { timeoutMs: 20000, what: 'the splash' });

  const login = await loginReport;
  assert.ok(login.receivedAt - client.startedAt >= SPLASH_DELAY_MS,
    `the login page reported ${Math.round(login.receivedAt - client.startedAt)} ms after start`);
  const first = app.requests[0];
  assert.deepEqual([first.method, first.host, first.path], ['GET', settings.wwwHost, '/login.html'],
    'the first request to the product is for the login page: the splash came from the embedded assets');
  assert.equal(login.origin, `https://${settings.wwwHost}`);
  assert.equal(login.topFrame, true);
  assert.deepEqual(globalsOf(login), DESKTOP_GLOBALS);
  assert.equal(login.tarnNativeType, 'object');
  assert.equal(login.tarnNativeVersion, 1);
  // 1440x900 shrunk to what the 1280x800 screen leaves under openbox's 25 px title bar.
  assert.deepEqual(login.size, [1240, 775]);

  const away = await app.waitForReport((r) => r.kind === 'elsewhere', { timeoutMs: 15000, what: 'the untrusted page' });
  assert.equal(away.origin, `https://${settings.untrustedHost}`);
  assert.deepEqual(globalsOf(away), DESKTOP_GLOBALS);
  assert.equal(away.tarnNativeType, 'undefined');

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
