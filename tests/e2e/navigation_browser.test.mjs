// Window `main` sends the identity provider's sign-in page to the user's
// default browser when the top frame goes there, before any request of it
// leaves, and keeps its own page; the same page inside a frame just loads
// there. A marketing page of the product brings the login page instead, unrequested.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { registerRecordingBrowser } from './harness/default_app.mjs';
import { settings } from './harness/settings.mjs';

e2eTest('navigation_browser', async (t, { app, launch }) => {
  const { wwwHost, identityHost } = settings;
  const frameUrl = `https://${identityHost}/authorize?client=desktop&from=frame`;
  const topUrl = `https://${identityHost}/authorize?client=desktop&from=top`;
  const browser = registerRecordingBrowser();

  app.page(wwwHost, '/login.html', probePage({
    body: `<a id="sign-in" href="${topUrl}">Sign in</a>`,
    script: `(async () => {
      const visit = Number(sessionStorage.getItem('visits') || 0) + 1;
      sessionStorage.setItem('visits', String(visit));
      await qmReport('login', { visit });
      if (visit > 1) return;
      // The sign-in page in a frame first: it loads there, and opens nothing.
      const framed = new Promise((resolve) => addEventListener('message', (e) => e.data === 'idp-frame' && resolve()));
      const frame = document.createElement('iframe');
      frame.src = ${JSON.stringify(frameUrl)};
      document.body.append(frame);
      await framed;
      await qmReport('framed', {});
      // Then the top frame, by a click.
      document.getElementById('sign-in').click();
      // Still here a while later: the window kept its page.
      setTimeout(async () => {
        await qmReport('kept', {});
        location.assign(${JSON.stringify(`https://${wwwHost}/pricing`)});
      }, 3000);
    })();`,
  }));
  app.page(identityHost, '/authorize', probePage({
    script: "qmReport('idp', {}).then(() => { if (window.top !== window) parent.postMessage('idp-frame', '*'); });",
  }));
  app.page(wwwHost, '/pricing', probePage({ script: "qmReport('pricing', {});" }));
  await app.start();

  const client = launch();
  const report = (kind, extra = () => true) =>
    app.waitForReport((r) => r.kind === kind && extra(r), { timeoutMs: 30000, what: kind });

  const framed = await report('idp');
  assert.equal(framed.topFrame, false, 'the sign-in page loaded in the frame');
  await report('framed');
  assert.deepEqual(browser.opened(), [], 'a frame opened nothing');

  assert.equal(await browser.waitForOpened({ timeoutMs: 20000, what: 'the sign-in page' }), topUrl);
  const kept = await report('kept');
  assert.equal(kept.href, `https://${wwwHost}/login.html`);

  // The marketing page is never asked for: the login page comes again.
  const again = await report('login', (r) => r.visit === 2);
  assert.equal(again.href, `https://${wwwHost}/login.html`);
  assert.ok(!app.requests.some((r) => r.host === wwwHost && r.path === '/pricing'));
  assert.deepEqual(app.requests.filter((r) => r.host === identityHost && r.path === '/authorize').map((r) => r.target),
    [new URL(frameUrl).pathname + new URL(frameUrl).search], 'only the frame asked the sign-in host for its page');

  assert.deepEqual(browser.opened(), [topUrl], 'only the top frame\'s sign-in page went to the browser');
  assert.ok(!app.reports.some((r) => r.kind === 'idp' && r.topFrame), 'the window never showed the sign-in page');
  assert.ok(!app.reports.some((r) => r.kind === 'pricing'), 'the window never showed the marketing page');
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});
