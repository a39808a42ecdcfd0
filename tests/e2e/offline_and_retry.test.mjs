// With the product unreachable the splash turns into the offline view after
// 8 s; once the product is back, "Try Again" leads to the login page.
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { clickAt, waitForScreen } from './harness/screen.mjs';
import { describeLocalView, retryButton, showsSplash } from './harness/views.mjs';
import { settings } from './harness/settings.mjs';

const OFFLINE_AFTER_MS = 8000;

e2eTest('offline_and_retry', async (t, { app, launch }) => {
  app.page(settings.wwwHost, '/login.html', probePage({ color: '#0d9488', script: "qmReport('login');" }));

  const client = launch();  // nothing listens on port 443 yet
  await waitForScreen(showsSplash, { timeoutMs: 20000, what: 'the splash' });
  const button = await waitForScreen(retryButton, {
    timeoutMs: 30000, what: 'the offline view', explain: (image) => `it showed ${describeLocalView(image)}`,
  });
  const offlineAt = performance.now() - client.startedAt;
  assert.ok(offlineAt >= OFFLINE_AFTER_MS, `the offline view showed ${Math.round(offlineAt)} ms after start`);

  await app.start();
  const clickedAt = performance.now();
  await clickAt(button.x, button.y);
  const login = await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 30000, what: 'the login page' });
  assert.ok(login.receivedAt > clickedAt);
  assert.equal(login.origin, `https://${settings.wwwHost}`);
  assert.equal(login.desktop, true);

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
